#ifndef TAVO_EVENT_VIEWER_EVENTTYPEWRITER_H
#define TAVO_EVENT_VIEWER_EVENTTYPEWRITER_H

#include <vector>

#include "event-viewer/EVEvent.h"
#include "framework/OskeModule.h"

class HepRepXMLWriter;

namespace EventViewer {

// The event's HepRep types, in the document's order: first the TOF points, the track
// points and the space points of both trackers...
void WritePointTypes(HepRepXMLWriter& writer, const EVEvent& event);

// ...then the straight tracks and the helices, which need the geometry: the tracker modules
// found in it are handed back.
void WriteTrackTypes(HepRepXMLWriter& writer, const EVEvent& event, const OskeModule& geometry,
                     std::vector<const OskeModule*>& tkuModules,
                     std::vector<const OskeModule*>& tkdModules);

}  // namespace EventViewer

#endif
