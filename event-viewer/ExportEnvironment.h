#ifndef TAVO_EVENT_VIEWER_EXPORTENVIRONMENT_H
#define TAVO_EVENT_VIEWER_EXPORTENVIRONMENT_H

#include <optional>
#include <string>

namespace EventViewer {

// The environment variables an export reads, taken once when it starts: the variables
// count anew for every export, and one export sees one set of them throughout.
struct ExportEnvironment {
  std::optional<std::string> geometryHome;      // EV_GEOM_HOME
  std::optional<std::string> rootDir;           // TAVO_ROOT_DIR
  std::optional<std::string> destDir;           // EV_DEST_DIR
  std::optional<std::string> detectorGeometry;  // EV_DETGEOM_FILE
  std::optional<std::string> javaDir;           // EV_JAVA_DIR
  std::optional<std::string> heprappDir;        // EV_HEPRAPP_DIR

  static ExportEnvironment Read();

  // The parent geometry file to build the tree from, and the one tried when that fails;
  // empty when the variables that name them are unset.
  std::string PrimaryGeometryPath() const;
  std::string FallbackGeometryPath() const;
  // The event's file: in destDir, or in "." when unset.
  std::string EventFilePath(int runNumber, int spillNumber, int eventNumber) const;
};

}  // namespace EventViewer

#endif
