/*
 * Linear, case-sensitive searches and counts over a scene already built; each lookup returns a
 * pointer into the searched vector, valid only until that vector changes, or null when nothing
 * matches.
 */
#include "display/Scene.h"

#include <algorithm>
#include <cmath>

namespace Display {

bool isDrawable(const Point& p) {
  // The limit is inclusive: 1e9 and -1e9 pass, while a single NaN or infinite coordinate rejects
  // the whole point.
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
         std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate &&
         std::fabs(p.z) <= kMaxCoordinate;
}

const Attribute* Primitive::attribute(std::string_view name) const {
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [&](const Attribute& a) { return a.name == name; });
  return found == attributes.end() ? nullptr : &*found;
}

std::size_t Collection::pointCount() const {
  std::size_t count = 0;
  // Points that fail isDrawable are counted too, so this can exceed what gets drawn.
  for (const Primitive& primitive : primitives) count += primitive.points.size();
  return count;
}

const AttDef* Collection::attdef(std::string_view name) const {
  const auto found =
      std::find_if(attdefs.begin(), attdefs.end(), [&](const AttDef& d) { return d.name == name; });
  return found == attdefs.end() ? nullptr : &*found;
}

const Collection* Scene::find(std::string_view path) const {
  // The whole path must match: "TOF0" does not find "Detector/TOF0".
  const auto found = std::find_if(collections.begin(), collections.end(),
                                  [&](const Collection& c) { return c.path == path; });
  return found == collections.end() ? nullptr : &*found;
}

}  // namespace Display
