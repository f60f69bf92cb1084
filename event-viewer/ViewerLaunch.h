#ifndef TAVO_EVENT_VIEWER_VIEWERLAUNCH_H
#define TAVO_EVENT_VIEWER_VIEWERLAUNCH_H

#include <string>

#include "event-viewer/ExportEnvironment.h"

namespace EventViewer {

// Prints the display flag and the viewer's command line, then, when both the Java and the
// HepRApp directories are known, starts the viewer on `outputFile` and waits for it.
void ShowInViewer(int display, const std::string& outputFile, const ExportEnvironment& env);

}  // namespace EventViewer

#endif
