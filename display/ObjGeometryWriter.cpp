/*
 * Writes the outlined primitives of a scene's collections as OBJ text, one document per
 * collection. Parts follows a Line point by point and shares vertices between neighbouring
 * segments; for other shapes it asks Outline for loose segments and writes two vertices for each.
 * Each vertex written also widens the caller's Bounds, which is never reset here, so one box can
 * span several calls.
 */
#include "display/ObjGeometryWriter.h"

#include <algorithm>
#include <cmath>

#include "display/JsonText.h"

namespace Display {

namespace {

// An OBJ statement ends at the line's end: a type name cannot be allowed to end it early.
std::string objectName(std::string name) {
  for (char& c : name) {
    // The cast keeps UTF-8 bytes from 0x80 up, which may be negative as plain char, from being
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return name;
}

using Vec = std::array<double, 3>;

Vec vec(const Point& p) {
  return {p.x, p.y, p.z};
}

Vec operator-(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Divides by the length, so v must not be zero; cylinder returns early when its two ends coincide.
Vec unit(const Vec& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

// Joins the points from `from` up to but not including `to`, and the last back to the first: four
// points give 0-1, 1-2, 2-3 and 3-0.
void loop(const std::vector<Point>& points, std::size_t from, std::size_t to,
          std::vector<Segment>& out) {
  if (to - from < 2) return;
  for (std::size_t i = from; i < to; ++i) {
    out.push_back({vec(points[i]), vec(points[i + 1 < to ? i + 1 : from])});
  }
}

// Sides drawn of a cylinder's circle: enough for a round look at any size on the screen.
constexpr int kCircleSides = 48;

void cylinder(const Primitive& primitive, std::vector<Segment>& out) {
  const Vec a = vec(primitive.points[0]);
  const Vec b = vec(primitive.points[1]);
  const Vec axis = b - a;
  if (axis == Vec{0, 0, 0}) return;
  // Any direction across the axis will do: take the one furthest from it of x and y.
  const Vec across = std::fabs(axis[0]) < std::fabs(axis[1]) ? Vec{1, 0, 0} : Vec{0, 1, 0};
  // u and v are unit vectors at right angles to the axis and to each other, and they span the
  // plane of both circles. For the axis (0,0,2), across is (0,1,0), u is (-1,0,0) and v is
  // (0,-1,0).
  const Vec u = unit(cross(axis, across));
  const Vec v = unit(cross(axis, u));
  const auto at = [&](const Vec& centre, double r, int k) {
    const double phi = 2 * M_PI * k / kCircleSides;
    const double c = r * std::cos(phi);
    const double s = r * std::sin(phi);
    return Vec{centre[0] + c * u[0] + s * v[0], centre[1] + c * u[1] + s * v[1],
               centre[2] + c * u[2] + s * v[2]};
  };
  const double r1 = primitive.style.radius1;
  const double r2 = primitive.style.radius2;
  for (const auto& [centre, r] : {std::pair{a, r1}, std::pair{b, r2}}) {
    // A zero radius is a tip with no circle to draw; the side lines below still run to it.
    if (r <= 0) continue;
    for (int k = 0; k < kCircleSides; ++k) out.push_back({at(centre, r, k), at(centre, r, k + 1)});
  }
  // Steps of 12 out of 48 place the side lines a quarter turn apart, at k = 0, 12, 24 and 36, on
  // corners of the drawn circles.
  for (int k = 0; k < kCircleSides; k += kCircleSides / 4)
    out.push_back({at(a, r1, k), at(b, r2, k)});
}

}  // namespace

std::vector<Segment> ObjGeometryWriter::Outline(const Primitive& primitive) {
  std::vector<Segment> out;
  const std::vector<Point>& points = primitive.points;
  for (const Point& p : points) {
    if (!isDrawable(p)) return out;
  }
  switch (primitive.style.drawAs) {
    case DrawAs::Polygon:
      loop(points, 0, points.size(), out);
      break;
    case DrawAs::Prism: {
      // Point i of the first face is joined to point n + i of the second, so both faces must list
      // their corners in the same order. Eight points give n = 4 and 4 + 4 + 4 = 12 segments.
      const std::size_t n = points.size() / 2;
      if (n < 2) break;
      loop(points, 0, n, out);
      loop(points, n, 2 * n, out);
      for (std::size_t i = 0; i < n; ++i) out.push_back({vec(points[i]), vec(points[n + i])});
      break;
    }
    case DrawAs::Cylinder: {
      const Style& s = primitive.style;
      // The loop above checks points only, and a Primitive passed in need not have had its radii
      // limited by a parser.
      const bool sized = std::isfinite(s.radius1) && std::isfinite(s.radius2) &&
                         std::fabs(s.radius1) <= kMaxCoordinate &&
                         std::fabs(s.radius2) <= kMaxCoordinate;
      if (points.size() == 2 && sized) cylinder(primitive, out);
      break;
    }
    default:
      break;
  }
  return out;
}

void Bounds::add(const Point& p) {
  const std::array<double, 3> v{p.x, p.y, p.z};
  for (std::size_t i = 0; i < 3; ++i) {
    // The first point replaces the initial zeros; otherwise a lone point at (5,5,5) would give a
    // box reaching back to the origin.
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
    // Starts again for each collection because each part is a document of its own.
    std::size_t vertices = 0;  // OBJ counts vertices from 1
    bool coloured = false;
    const auto vertex = [&](const Vec& p) {
      bounds.add(Point{p[0], p[1], p[2], {}});
      part.obj += "v ";
      JsonText::appendNumber(part.obj, p[0]);
      part.obj += ' ';
      JsonText::appendNumber(part.obj, p[1]);
      part.obj += ' ';
      JsonText::appendNumber(part.obj, p[2]);
      part.obj += '\n';
      return ++vertices;
    };
    const auto segment = [&](std::size_t a, std::size_t b) {
      part.obj += "l " + std::to_string(a) + ' ' + std::to_string(b) + '\n';
      ++part.segments;
    };
    for (const Primitive& primitive : c.primitives) {
      if (!primitive.style.outlined()) continue;
      if (!coloured) {
        // A part has a single colour, so its first outlined primitive decides; the collection's
        // line colour was only a starting value.
        part.colour = primitive.style.colour();
        coloured = true;
      }
      if (primitive.style.drawAs != DrawAs::Line) {
        for (const Segment& s : Outline(primitive)) {
          // The first vertex is written in its own statement because the order in which arguments
          // are evaluated is not fixed, and a must get the lower number.
          const std::size_t a = vertex(s.a);
          segment(a, vertex(s.b));
        }
        continue;
      }
      // A point that is not drawable breaks the line: A, B, bad, C, D gives vertices 1 to 4 with
      // "l 1 2" and "l 3 4", and nothing bridges the gap.
      std::size_t previous = 0;  // vertex number of the last finite point, 0 for none
      for (const Point& p : primitive.points) {
        if (!isDrawable(p)) {
          previous = 0;
          continue;
        }
        const std::size_t current = vertex(vec(p));
        if (previous) segment(previous, current);
        previous = current;
      }
    }
    if (part.segments) parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace Display
