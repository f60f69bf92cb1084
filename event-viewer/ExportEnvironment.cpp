/*
 * Copies the export's environment variables into one struct and derives the geometry and event
 * file paths from that copy, so later changes to the environment do not affect them.
 */
#include "event-viewer/ExportEnvironment.h"

#include <cstdlib>

namespace EventViewer {

namespace {

// A variable set to an empty string is kept as a present, empty value; only an unset one gives
// nullopt.
std::optional<std::string> variable(const char* name) {
  const char* const value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

ExportEnvironment ExportEnvironment::Read() {
  ExportEnvironment env;
  env.geometryHome = variable("EV_GEOM_HOME");
  env.rootDir = variable("TAVO_ROOT_DIR");
  env.destDir = variable("EV_DEST_DIR");
  env.detectorGeometry = variable("EV_DETGEOM_FILE");
  env.javaDir = variable("EV_JAVA_DIR");
  env.heprappDir = variable("EV_HEPRAPP_DIR");
  return env;
}

// geometryHome wins when both variables are set.
std::string ExportEnvironment::PrimaryGeometryPath() const {
  if (geometryHome) return *geometryHome + "/ParentGeometryFile.dat";
  if (rootDir) return *rootDir + "/files/geometry/download/ParentGeometryFile.dat";
  return "";
}

std::string ExportEnvironment::FallbackGeometryPath() const {
  if (rootDir) return *rootDir + "/src/utilities/event-viewer/ParentGeometryFile.dat";
  return "";
}

// Run 12, spill 3, event 7 without destDir gives ./OSKEEvent_12_3_7.heprep.
std::string ExportEnvironment::EventFilePath(int runNumber, int spillNumber,
                                             int eventNumber) const {
  return (destDir ? *destDir + "/" : std::string("./")) + "OSKEEvent_" + std::to_string(runNumber) +
         "_" + std::to_string(spillNumber) + "_" + std::to_string(eventNumber) + ".heprep";
}

}  // namespace EventViewer
