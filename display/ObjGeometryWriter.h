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

// One straight piece of an outline.
struct Segment {
  std::array<double, 3> a;
  std::array<double, 3> b;
};

// Turns the outlined primitives of a scene's collections into OBJ line segments, one part per
// collection that has any. A Line joins each pair of neighbouring points, a segment with an end
// that is not drawable (isDrawable) being left out; a Polygon, Prism or Cylinder is its outline
// (Outline), left out whole when a point or radius is not drawable. Points drawn as points are
// no outlines and are left out.
class ObjGeometryWriter {
 public:
  // The edges of a Polygon (its points as a closed loop), a Prism (its two faces, the first
  // and second half of its points, and the edges between them) or a Cylinder (the circles
  // around its two axis points, of radius1 and radius2, and four lines along its side); empty
  // for any other primitive and for a shape with a point or radius that is not drawable.
  static std::vector<Segment> Outline(const Primitive& primitive);

  // detectorOnly: only the collections of the detector tree (those of an event file),
  // else every collection (a detector-geometry file).
  static std::vector<ObjGeometryPart> Parts(const Scene& scene, bool detectorOnly, Bounds& bounds);
};

}  // namespace Display

#endif
