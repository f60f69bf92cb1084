#ifndef TAVO_EVENT_VIEWER_EVHEPREPEXPORTER_H
#define TAVO_EVENT_VIEWER_EVHEPREPEXPORTER_H

#include <memory>
#include <string>
#include <vector>

#include "event-viewer/EVEvent.h"
#include "framework/OskeModule.h"

namespace EventViewer {

// Writes one event as a HepRep document: the event's types go into "data.heprep" in
// the current directory, which is then joined behind the detector-geometry file
// ($EV_DETGEOM_FILE) into $EV_DEST_DIR/OSKEEvent_<run>_<spill>_<event>.heprep.
// With a non-zero display flag the viewer is started on that file and waited for.
class EVHepRepExporter {
 public:
  explicit EVHepRepExporter(EVEvent event);
  virtual ~EVHepRepExporter();

  void Export(int display);
  // Geometry file without its closing root line, then the data file without its three
  // header lines. False after reporting a file that could not be opened.
  bool Concatenate(std::string& geometryFile, std::string& dataFile, std::string& outputFile);

  EVEvent evEvent;
  std::unique_ptr<OskeModule> geometry;       // built by Export, owns the whole tree
  std::vector<const OskeModule*> tkuModules;  // point into geometry
  std::vector<const OskeModule*> tkdModules;  // point into geometry
};

}  // namespace EventViewer

#endif
