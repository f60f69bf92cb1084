#include "display/ObjGeometryWriter.h"

#include <algorithm>

#include "display/JsonText.h"

namespace Display {

namespace {

// An OBJ statement ends at the line's end: a type name cannot be allowed to end it early.
std::string objectName(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return name;
}

}  // namespace

void Bounds::add(const Point& p) {
  const std::array<double, 3> v{p.x, p.y, p.z};
  for (std::size_t i = 0; i < 3; ++i) {
    lo[i] = empty ? v[i] : std::min(lo[i], v[i]);
    hi[i] = empty ? v[i] : std::max(hi[i], v[i]);
  }
  empty = false;
}

std::vector<ObjGeometryPart> ObjGeometryWriter::Parts(const Scene& scene, bool detectorOnly,
                                                      Bounds& bounds) {
  std::vector<ObjGeometryPart> parts;
  for (const Collection& c : scene.collections) {
    if (detectorOnly && !c.detector) continue;
    ObjGeometryPart part{c.path, c.style.lineColour, "o " + objectName(c.path) + "\n", 0};
    std::size_t vertices = 0;  // OBJ counts vertices from 1
    bool coloured = false;
    for (const Primitive& primitive : c.primitives) {
      if (primitive.style.drawAs != DrawAs::Line) continue;
      if (!coloured) {
        part.colour = primitive.style.colour();
        coloured = true;
      }
      std::size_t previous = 0;  // vertex number of the last finite point, 0 for none
      for (const Point& p : primitive.points) {
        if (!isDrawable(p)) {
          previous = 0;
          continue;
        }
        bounds.add(p);
        part.obj += "v ";
        JsonText::appendNumber(part.obj, p.x);
        part.obj += ' ';
        JsonText::appendNumber(part.obj, p.y);
        part.obj += ' ';
        JsonText::appendNumber(part.obj, p.z);
        part.obj += '\n';
        const std::size_t current = ++vertices;
        if (previous) {
          part.obj += "l " + std::to_string(previous) + ' ' + std::to_string(current) + '\n';
          ++part.segments;
        }
        previous = current;
      }
    }
    if (part.segments) parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace Display
