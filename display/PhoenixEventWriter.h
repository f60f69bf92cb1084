#ifndef TAVO_DISPLAY_PHOENIXEVENTWRITER_H
#define TAVO_DISPLAY_PHOENIXEVENTWRITER_H

#include <cstddef>
#include <string>
#include <vector>

#include "display/EventFileName.h"
#include "display/Scene.h"

namespace Display {

// How many objects an event's collection got, per object type ("Tracks" or "Hits").
struct PhoenixCollectionCount {
  std::string type;
  std::string collection;
  std::size_t objects = 0;
};

struct PhoenixEventCounts {
  std::vector<PhoenixCollectionCount> collections;
  std::size_t skipped = 0;  // objects left out for a coordinate that is not drawable
};

// Writes the event collections of a scene as one event of the web display's event data:
//   {"event number": E, "run number": R, "spill number": S,
//    "Tracks": {"<type path>": [{"pos": [[x, y, z], ...], "color": "0xrrggbb", <attributes>}]},
//    "Hits": {"<type path>": [{"type": "Point", "pos": [x, y, z], "color": "0xrrggbb", ...}]},
//    "skipped": N, "hidden": H, "units": {"<type path>": {"<attribute>": "<unit>"}}}
// A Line primitive is one track; a Polygon, Prism or Cylinder one object of "Tracks" whose "pos"
// are its outline's segments, two points each, marked "lines": "segments" (one with a point
// or radius that is not drawable is skipped); every point of any other primitive is one hit.
// "hidden" counts the event's objects the file hid (Visibility false); "units" holds the
// attribute definitions' units (their `extra`) of the collections written. A primitive
// without points is nothing to show and is left out, and so is a collection without objects.
// Each object carries the HepRep attribute values that reach it (numbers as numbers, other
// text as strings); a track also gets "phi", the azimuth of its direction (first to last
// point), for the display's cuts. JSON has no NaN or infinity and the display's
// single-precision numbers nothing beyond 3e38, so a track or hit with a coordinate that is not
// drawable (isDrawable: not finite, or beyond kMaxCoordinate) is left out and counted in
// "skipped". Detector collections are not event data: left out too.
class PhoenixEventWriter {
 public:
  static PhoenixEventCounts AppendEvent(const Scene& scene, const EventFileName& numbers,
                                        std::string& out);

  // "0xrrggbb", the colour form both tracks and hits of the display read.
  static std::string ColourText(const Colour& colour);
};

}  // namespace Display

#endif
