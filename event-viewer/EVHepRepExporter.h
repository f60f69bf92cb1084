#ifndef TAVO_EVENT_VIEWER_EVHEPREPEXPORTER_H
#define TAVO_EVENT_VIEWER_EVHEPREPEXPORTER_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "event-viewer/EVEvent.h"
#include "event-viewer/ExportEnvironment.h"

class HepRepXMLWriter;
class OskeModule;

namespace EventViewer {

class BackgroundEventWriter;
class DetectorGeometryFile;
class EVGeometryCache;

// How an export writes. The defaults are the module's own behaviour.
struct EVExportOptions {
  // Off: the event's types go into "data.heprep", a line at a time, which is then joined.
  // On: the event document is built in memory by the same writer and the event file
  // written with a few large writes under a temporary name, then renamed into place; the
  // same bytes and messages, and no "data.heprep" (nor its lock).
  bool bufferedOutput = false;
  // Keeps the geometry tree and the detector-geometry document from one event to the
  // next while their files are unchanged; none: both are read for every event.
  EVGeometryCache* geometryCache = nullptr;
  // Buffered only: the event file is handed to this writer, which writes it while the next
  // event is built and tells of it as the export would have; none: written in turn.
  BackgroundEventWriter* backgroundWriter = nullptr;
};

// Writes one event as a HepRep document: the event's types go into "data.heprep" in
// the current directory, which is then joined behind the detector-geometry file
// ($EV_DETGEOM_FILE) into $EV_DEST_DIR/OSKEEvent_<run>_<spill>_<event>.heprep.
// With a non-zero display flag the viewer is started on that file and waited for.
class EVHepRepExporter {
 public:
  explicit EVHepRepExporter(EVEvent event, EVExportOptions options = {});
  virtual ~EVHepRepExporter();

  // The file the export of that event writes: in $EV_DEST_DIR, or in "." when unset.
  static std::string EventFilePath(int runNumber, int spillNumber, int eventNumber);

  // Throws EventFileError, after its other steps, when the event's file could not be
  // written (nothing of it is left under its name). Failures of the geometry build leave
  // as they are.
  void Export(int display);
  // Geometry file without its closing root line, then the data file without its three
  // header lines. False after reporting a file that could not be opened.
  bool Concatenate(std::string& geometryFile, std::string& dataFile, std::string& outputFile);

  EVEvent evEvent;
  EVExportOptions options;
  std::shared_ptr<const OskeModule> geometry;  // built or found by Export: the whole tree
  std::vector<const OskeModule*> tkuModules;   // point into geometry
  std::vector<const OskeModule*> tkdModules;   // point into geometry
  // The event's file, once Export has written it; empty when it wrote none.
  std::string writtenFile;

 private:
  // The steps of Export, in their order. Each step that writes the event file returns
  // why it was not written, empty when it was (or was not meant to be).
  TAVO::Status WriteEventFile(const ExportEnvironment& env, const std::string& outputFile);
  TAVO::Status WriteBufferedEventFile(const ExportEnvironment& env, const std::string& outputFile,
                                      BackgroundEventWriter* background);
  void BuildGeometry(const ExportEnvironment& env);
  static TAVO::Status DataFileFailure(const HepRepXMLWriter& writer);
  // The detector-geometry file's lines that precede the event; null when there are none to
  // join behind, after telling why (`failure`, ok when no file was asked for).
  std::shared_ptr<const std::string> DetectorGeometryLines(const ExportEnvironment& env,
                                                           TAVO::Status& failure) const;
  // `document`: the event document in memory (buffered); null: the data file.
  TAVO::Status JoinBehindDetectorGeometry(const ExportEnvironment& env,
                                          const std::string& outputFile,
                                          const std::string_view* document);
  // The opened file's lines that precede the event, from the cache while the file is
  // unchanged; null after telling why they cannot be had (`failure`).
  std::shared_ptr<const std::string> LinesBeforeEvent(DetectorGeometryFile& file,
                                                      const std::string& path,
                                                      TAVO::Status& failure) const;
};

}  // namespace EventViewer

#endif
