#ifndef TAVO_DISPLAY_OBJGEOMETRYWRITER_H
#define TAVO_DISPLAY_OBJGEOMETRYWRITER_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "display/Scene.h"

namespace Display {

// The smallest box holding every point added; empty until the first one.
struct Bounds {
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
  bool empty = true;

  void add(const Point& p);
};

// One collection's outlines as a Wavefront OBJ document of line elements ("v x y z" vertices,
// "l a b" segments), to be drawn in `colour`; OBJ itself carries no colour.
struct ObjGeometryPart {
  std::string name;  // the collection's type path
  Colour colour;
  std::string obj;
  std::size_t segments = 0;
};

// Turns the line primitives of a scene's collections into OBJ line segments, one part per
// collection that has any: each pair of neighbouring points of a primitive is one segment,
// and a segment with an end that is not drawable (isDrawable) is left out. Points drawn as points
// are no outlines and are left out.
class ObjGeometryWriter {
 public:
  // detectorOnly: only the collections of the detector tree (those of an event file),
  // else every collection (a detector-geometry file).
  static std::vector<ObjGeometryPart> Parts(const Scene& scene, bool detectorOnly, Bounds& bounds);
};

}  // namespace Display

#endif
