#ifndef TAVO_DISPLAY_SCENE_H
#define TAVO_DISPLAY_SCENE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a HepRep document shows, flattened for drawing: one collection per type path, each
// primitive with its points and the attribute values that reach it. Attribute inheritance is
// already resolved here, so a user never walks the type tree again.
namespace Display {

struct Colour {
  std::uint8_t r = 200;
  std::uint8_t g = 200;
  std::uint8_t b = 200;

  friend bool operator==(const Colour& a, const Colour& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
  }
  friend bool operator!=(const Colour& a, const Colour& b) { return !(a == b); }
};

// How primitives are drawn. Polygon is a closed outline of its points; Prism the edges between
// its two faces (the first and second half of its points); Cylinder its two end circles (the
// two points are the axis ends, radii from Radius1/Radius2) and four side lines. Anything else
// is drawn as points; drawAsName keeps the document's word so that a picture can say what it
// could not draw.
enum class DrawAs { Point, Line, Polygon, Prism, Cylinder, Other };

struct Style {
  DrawAs drawAs = DrawAs::Point;
  std::string drawAsName = "Point";
  // MarkColor / LineColor when set, else Color, else the default.
  Colour markColour;
  Colour lineColour;
  std::string markName = "Dot";
  double markSize = 4.0;
  double lineWidth = 1.0;
  // A Cylinder's radii at its first and second point, in mm.
  double radius1 = 0.0;
  double radius2 = 0.0;

  // The colour the primitive is drawn in.
  // Drawn with lines (in LineColor) rather than marks.
  bool outlined() const { return drawAs != DrawAs::Point && drawAs != DrawAs::Other; }
  // The colour the primitive is drawn in.
  const Colour& colour() const { return outlined() ? lineColour : markColour; }
};

// An attribute value as written; numbers stay text so that nothing is lost on the way. Name
// and value are views into the text the scene holds (Scene::text): a value that reaches many
// primitives is stored once, not once for each. The reader gives valid UTF-8 that XML allows
// (anything else replaced by U+FFFD), and a value longer than kMaxValueBytes cut there with an
// ellipsis (U+2026).
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// The longest attribute value kept whole; anything longer is cut there.
constexpr std::size_t kMaxValueBytes = 1024;
// The longest type or attribute name kept whole.
constexpr std::size_t kMaxNameBytes = 256;

struct AttDef {
  std::string name;
  std::string desc;
  std::string type;
  std::string extra;  // by custom the unit
};

// Coordinates beyond this many mm (1000 km) are taken as broken: no detector is that large, and
// the single-precision numbers of a display cannot hold every double.
constexpr double kMaxCoordinate = 1e9;

struct Point;
// Whether a point can be drawn: every coordinate finite and within kMaxCoordinate.
bool isDrawable(const Point& p);

struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::vector<Attribute> attributes;  // the point's own values only
};

struct Primitive {
  std::vector<Point> points;
  // Every non-drawing value that reaches the primitive from its types, its instance and
  // itself, the lowest level winning; in the order first seen from the top down.
  std::vector<Attribute> attributes;
  Style style;

  const Attribute* attribute(std::string_view name) const;
};

struct Collection {
  std::string path;  // type names from the top, joined by '/': "Detector/TOF0"
  std::string name;  // the last of them
  int depth = 0;     // 0 for a top-level type
  // Part of the detector outlines (the "Detector" type tree) rather than of the event.
  bool detector = false;
  bool hasChildren = false;           // some type nests below this one
  Style style;                        // as set for the type (and its first instance)
  std::vector<AttDef> attdefs;        // definitions reaching the type, lowest level winning
  std::vector<Primitive> primitives;  // the visible ones
  // Primitives (or whole instances) hidden by a false Visibility: neither drawn nor framed.
  std::size_t hiddenCount = 0;

  std::size_t pointCount() const;
  const AttDef* attdef(std::string_view name) const;
};

struct Scene {
  std::string source;  // the file name the scene was read from, as given
  // What the attribute views point into, shared by the copies of a scene.
  std::shared_ptr<const void> text;
  // Every type path of the document, in document order; a path written twice is one collection.
  std::vector<Collection> collections;

  const Collection* find(std::string_view path) const;
};

}  // namespace Display

#endif
