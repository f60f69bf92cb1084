/*
 * Writes the contents of one projection panel as SVG: the detector, the event's lines and points,
 * and the text labels over them. drawObjects sets the clip and the painting order and calls
 * drawCollection for each collection, which opens a group with shared colours and hands each
 * primitive to drawLine, drawShape or drawPoints. Tooltips are built beforehand by titlesOf and
 * looked up by primitive and point index, so they must come from the same scene. Everything is
 * appended to the Writer's string, and a collection that leaves no mark is cut off it again.
 */
#include "display/SvgDrawing.h"

#include <algorithm>
#include <utility>

namespace Display::Svg {

// Half the width of a mark, in pixels: a markSize of 4 gives 3, while 1 is raised to 1.5 and 20 is
// held at 10. drawObjects sorts by this same value, so order and drawn size agree.
double markHalf(const Style& style) {
  return std::clamp(style.markSize * 0.75, 1.5, 10.0);
}

// A marker centred on (x, y): Cross a diagonal cross, Plus an upright one, Box a square,
// anything else a disc; a ring is the hollow circle drawn around a coinciding point.
void marker(Writer& w, const Style& style, double x, double y, std::string_view inner,
            bool ownColour, const Colour& colour, bool ring) {
  // inner is written as it stands, so the caller must pass finished, escaped markup such as a
  // title element, or nothing.
  const double s = markHalf(style);
  // Without ownColour no colour is written and the mark inherits it from the enclosing group,
  // which must then have set it.
  const auto colourAttr = [&](const char* what) {
    if (ownColour) {
      w << " " << what << "=\"";
      w.colour(colour) << "\"";
    }
  };
  // A ring takes precedence over the mark's name. Its radius is 1.7 times the normal half width,
  // so a disc of the same style fits inside it with a gap.
  if (ring) {
    w << "<circle cx=\"";
    w.num(x) << "\" cy=\"";
    w.num(y) << "\" r=\"";
    w.num(s * 1.7) << "\"";
    colourAttr("stroke");
    w << ">" << inner << "</circle>";
  } else if (sameWord(style.markName, "Cross")) {
    // Diagonal arms reach further than upright ones, so the offset is reduced: each arm is 0.85
    // times the square root of 2, about 1.2 s, long from the centre.
    const double d = s * 0.85;
    w << "<path d=\"M";
    w.num(x - d) << " ";
    w.num(y - d) << "l";
    w.num(2 * d) << " ";
    // The path is relative: the first stroke ends at (x + d, y + d), the move goes up to (x + d, y
    // - d), and the second stroke runs to (x - d, y + d).
    w.num(2 * d) << "m0 ";
    w.num(-2 * d) << "l";
    w.num(-2 * d) << " ";
    w.num(2 * d) << "\" fill=\"none\"";
    colourAttr("stroke");
    w << ">" << inner << "</path>";
  } else if (sameWord(style.markName, "Plus")) {
    w << "<path d=\"M";
    w.num(x - s) << " ";
    w.num(y) << "h";
    w.num(2 * s) << "M";
    w.num(x) << " ";
    w.num(y - s) << "v";
    w.num(2 * s) << "\" fill=\"none\"";
    colourAttr("stroke");
    w << ">" << inner << "</path>";
  } else if (sameWord(style.markName, "Box") || sameWord(style.markName, "Square")) {
    w << "<rect x=\"";
    w.num(x - s) << "\" y=\"";
    w.num(y - s) << "\" width=\"";
    w.num(2 * s) << "\" height=\"";
    w.num(2 * s) << "\"";
    colourAttr("fill");
    w << ">" << inner << "</rect>";
  } else {
    w << "<circle cx=\"";
    w.num(x) << "\" cy=\"";
    w.num(y) << "\" r=\"";
    w.num(s) << "\"";
    colourAttr("fill");
    w << ">" << inner << "</circle>";
  }
}

namespace {

// The definition's extra text follows the value, separated by a space; an attribute without a
// definition, or with an empty extra, shows just name and value.
std::string valueLine(const Collection& collection, const Attribute& attribute) {
  std::string line = std::string(attribute.name) + " " + std::string(attribute.value);
  if (const AttDef* def = collection.attdef(attribute.name))
    if (!def->extra.empty()) line += " " + def->extra;
  return line;
}

// A null point asks for the text of the whole primitive, with its point count in place of
// coordinates. The result is plain text with line breaks, which titlesOf escapes.
std::string tooltip(const Collection& collection, const Primitive& primitive, const Point* point) {
  std::string text = collection.path;
  if (point) {
    text += "\nx " + general(point->x) + ", y " + general(point->y) + ", z " + general(point->z) +
            " mm";
  } else {
    text += "\n" + std::to_string(primitive.points.size()) + " points";
  }
  for (const Attribute& attribute : primitive.attributes)
    text += "\n" + valueLine(collection, attribute);
  if (point)
    for (const Attribute& attribute : point->attributes)
      text += "\n" + valueLine(collection, attribute);
  return text;
}

}  // namespace

// The result has one list per primitive, in order: a single title for a line or outline, one per
// point otherwise. Points that cannot be drawn get a title too, so that indices still match. A
// detector collection yields an empty result, which Pen::titleOf reads as no title.
Titles titlesOf(const Collection& collection) {
  Titles titles;
  if (collection.detector) return titles;
  Writer w;
  const auto title = [&](const Primitive& primitive, const Point* point) {
    // One Writer serves all titles; it is emptied first, and the lambda returns a copy of its
    // string.
    w.out.clear();
    w << "<title>";
    w.escaped(tooltip(collection, primitive, point)) << "</title>";
    return w.out;
  };
  for (const Primitive& primitive : collection.primitives) {
    titles.emplace_back();
    if (!pointLike(primitive.style)) {
      titles.back().push_back(title(primitive, nullptr));
    } else {
      for (const Point& point : primitive.points) titles.back().push_back(title(primitive, &point));
    }
  }
  return titles;
}

namespace {

struct Vec {
  double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector of length zero comes back as zero instead of being divided by it; cylinder tests for
// that result.
Vec unit(const Vec& a) {
  const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return n > 0 ? Vec{a.x / n, a.y / n, a.z / n} : Vec{0, 0, 0};
}

// Path data of the outline shapes in one projection.
class Outline {
 public:
  // h and v are the indices, 0 to 2 for x to z, of the coordinates drawn across and up. The writer
  // and frame are held by reference and must outlive the object.
  Outline(Writer& w, const Frame& f, int h, int v) : _w(w), _f(f), _h(h), _v(v) {}

  void to(const Vec& p, bool move) {
    const double c[3] = {p.x, p.y, p.z};
    _w << (move ? "M" : "L");
    _w.num(_f.px(c[_h])) << " ";
    _w.num(_f.py(c[_v]));
  }
  void to(const Point& p, bool move) { to(Vec{p.x, p.y, p.z}, move); }
  void close() { _w << "Z"; }

  // Takes the points from `from` up to but not including `until`. Two points stay an open segment,
  // since closing it would only retrace the line.
  void polygon(const std::vector<Point>& points, std::size_t from, std::size_t until) {
    for (std::size_t i = from; i < until; ++i) to(points[i], i == from);
    if (until - from > 2) close();
  }
  // The first half of the points is one face and the second half the other, in matching order:
  // with 8 points the faces are 0-3 and 4-7, and the edges join 0 to 4, 1 to 5 and so on. An odd
  // last point is left out.
  void prism(const std::vector<Point>& points) {
    const std::size_t n = points.size() / 2;
    polygon(points, 0, n);
    polygon(points, n, 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      to(points[i], true);
      to(points[n + i], false);
    }
  }
  void cylinder(const Point& a, const Point& b, double r1, double r2) {
    const Vec p{a.x, a.y, a.z}, q{b.x, b.y, b.z};
    Vec axis = unit(q - p);
    // Coinciding end points give no direction, so the circles are then laid around the z axis.
    if (axis.x == 0 && axis.y == 0 && axis.z == 0) axis = {0, 0, 1};
    // The helper must not be parallel to the axis, or the cross product would vanish. An axis
    // along x takes y instead; below 0.9 in x there is enough angle to x itself.
    const Vec other = std::fabs(axis.x) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    // u and v are perpendicular unit vectors across the axis, so around() traces a circle of
    // radius r about any centre on it.
    const Vec u = unit(cross(axis, other)), v = unit(cross(axis, u));
    const auto around = [&](const Vec& c, double r, double t) {
      const double cu = r * std::cos(t), sv = r * std::sin(t);
      return Vec{c.x + cu * u.x + sv * v.x, c.y + cu * u.y + sv * v.y, c.z + cu * u.z + sv * v.z};
    };
    // Each end is a closed polygon of 36 corners, 10 degrees apart. The radii may differ, which
    // gives a cone's outline.
    constexpr int steps = 36;
    constexpr double pi = 3.14159265358979323846;
    for (const auto& [c, r] : {std::pair<Vec, double>{p, r1}, std::pair<Vec, double>{q, r2}}) {
      for (int i = 0; i < steps; ++i) to(around(c, r, 2 * pi * i / steps), i == 0);
      close();
    }
    // Four side lines, a quarter turn apart, join the two ends at equal angles.
    for (int k = 0; k < 4; ++k) {
      to(around(p, r1, pi / 2 * k), true);
      to(around(q, r2, pi / 2 * k), false);
    }
  }

 private:
  Writer& _w;
  const Frame& _f;
  int _h, _v;
};

bool allDrawable(const std::vector<Point>& points) {
  return std::all_of(points.begin(), points.end(), [](const Point& p) { return drawable(p); });
}

// Whether (h, v) lies within the frame, or within pad mm of it.
bool nearFrame(const Frame& f, double h, double v, double pad) {
  // Dividing by the scale turns 12 pixels into mm: at 0.5 pixels per mm the slack is 24 mm.
  const double slack = pad + 12 / f.scale;  // a marker's reach
  return h >= f.hMin - slack && h <= f.hMax + slack && v >= f.vMin - slack && v <= f.vMax + slack;
}

// A line or outline wholly beyond the panel's frame is not written at all.
bool outsideFrame(const Primitive& primitive, const Frame& f, int h, int v) {
  // The test uses the bounding box, so a shape whose box overlaps the frame is kept even if it
  // misses it; the clip path then hides what falls outside. A primitive that adds nothing to the
  // box counts as outside.
  Box box;
  addPrimitive(box, primitive);
  if (box.empty()) return true;
  return box.hi[h] < f.hMin || box.lo[h] > f.hMax || box.hi[v] < f.vMin || box.lo[v] > f.vMax;
}

// Whether an outline can be drawn: enough points, all of them drawable, radii that are.
bool shapeable(const Primitive& primitive) {
  const Style& style = primitive.style;
  if (!style.outlined() || style.drawAs == DrawAs::Line) return false;
  const auto& points = primitive.points;
  // A prism needs two faces of at least two points each; the other outlines need two points.
  const std::size_t least = style.drawAs == DrawAs::Prism ? 4 : 2;
  if (points.size() < least || !allDrawable(points)) return false;
  // Written as "less than", the test also turns away a radius that is not a number.
  return style.drawAs != DrawAs::Cylinder ||
         (std::fabs(style.radius1) < kMaxCoordinate && std::fabs(style.radius2) < kMaxCoordinate);
}

// How one collection is drawn in one panel.
struct Mode {
  bool ring = false;
  bool dashed = false;
  const ZRange* range = nullptr;  // only what lies within it
};

// What one collection's primitives need to be drawn in one panel.
struct Pen {
  // The references are to drawCollection's own arguments, so a Pen must not outlive that call.
  // titles may be null, meaning no tooltips.
  Writer& w;
  const Frame& f;
  const Panel& panel;
  const Mode& mode;
  const Titles* titles;

  // An index past the end gives an empty title. This happens when drawPoints shows the points of
  // an outline, for which titlesOf made one title at index 0.
  std::string_view titleOf(std::size_t primitive, std::size_t k) const {
    return titles && primitive < titles->size() && k < (*titles)[primitive].size()
               ? std::string_view((*titles)[primitive][k])
               : std::string_view();
  }
  // drawable is tested first, so the range is asked only about usable coordinates; a null range
  // accepts them all.
  bool inView(const Point& p) const { return drawable(p) && (!mode.range || mode.range->holds(p)); }
  double px(const Point& p) const { return f.px(coordinate(p, panel.h)); }
  double py(const Point& p) const { return f.py(coordinate(p, panel.v)); }
  void ownStroke(bool own, const Colour& colour) const {
    if (own) {
      w << " fill=\"none\" stroke=\"";
      w.colour(colour) << "\"";
    }
  }
};

// Sets the colours the children inherit and leaves the group open for the caller to close. Lines
// get fill "none", or a polyline would be filled as an area.
void openGroup(Writer& w, const Collection& collection, const Mode& mode, bool lines) {
  const Style& style = collection.style;
  const Colour& groupColour = style.colour();
  w << "<g data-path=\"";
  w.escaped(collection.path) << "\"";
  if (lines) {
    w << " fill=\"none\" stroke=\"";
    w.colour(groupColour) << "\" stroke-width=\"";
    w.num(collection.detector ? 0.8 : std::clamp(style.lineWidth * 1.5, 1.5, 8.0)) << "\"";
    if (mode.dashed) w << " stroke-dasharray=\"7 4\"";
  } else if (mode.ring) {
    w << " fill=\"none\" stroke=\"";
    w.colour(groupColour) << "\" stroke-width=\"1.5\"";
  } else {
    w << " fill=\"";
    w.colour(groupColour) << "\" stroke=\"";
    w.colour(groupColour) << "\" stroke-width=\"1.5\"";
  }
  // Opacity on the group applies to it as a whole, so overlapping detector lines do not add up to
  // darker spots.
  if (collection.detector) w << " opacity=\"0.45\"";
  w << ">";
}

// A run of points in view is one polyline; a point that is not breaks it.
bool drawLine(const Pen& pen, const Primitive& primitive, std::size_t index, bool ownColour) {
  // Seen points are split into runs: in, in, out, in gives a polyline of two points and then a
  // single marker. The title is repeated on each run, so every piece has the tooltip.
  Writer& w = pen.w;
  const auto& points = primitive.points;
  const Colour& colour = primitive.style.colour();
  bool any = false;
  std::size_t i = 0;
  while (i < points.size()) {
    while (i < points.size() && !pen.inView(points[i])) ++i;
    std::size_t end = i;
    while (end < points.size() && pen.inView(points[end])) ++end;
    if (end == i) break;
    any = true;
    // The marker writes its own colour because the group of a line collection has no fill to
    // inherit.
    if (end - i == 1) {
      // A line of one point would not show.
      marker(w, Style{}, pen.px(points[i]), pen.py(points[i]), pen.titleOf(index, 0), true, colour);
    } else {
      w << "<polyline points=\"";
      // A point within two pixels of the last one drawn adds nothing to see: a chord of two
      // pixels strays less than a hundredth of a pixel from a helix of 50 px radius.
      double lastX = pen.px(points[i]), lastY = pen.py(points[i]);
      w.num(lastX) << ",";
      w.num(lastY);
      for (std::size_t k = i + 1; k < end; ++k) {
        const double x = pen.px(points[k]), y = pen.py(points[k]);
        // Distance is measured from the last point written, not the previous one, so small steps
        // add up: at 0.8 pixels each, two are skipped and the third, at 2.4, is written. The last
        // point of the run is kept so that the line reaches its end.
        if (k + 1 < end && std::fabs(x - lastX) < 2 && std::fabs(y - lastY) < 2) continue;
        w << " ";
        w.num(x) << ",";
        w.num(y);
        lastX = x, lastY = y;
      }
      w << "\"";
      pen.ownStroke(ownColour, colour);
      w << ">" << pen.titleOf(index, 0) << "</polyline>";
    }
    i = end;
  }
  return any;
}

// Expects a primitive that shapeable has accepted, since the cylinder case reads points 0 and 1
// unchecked.
bool drawShape(const Pen& pen, const Primitive& primitive, std::size_t index, bool ownColour) {
  const auto& points = primitive.points;
  const ZRange* range = pen.mode.range;
  // One point within the range keeps the whole outline; unlike a line in drawLine, it is not cut
  // at the range's ends.
  if (range &&
      std::none_of(points.begin(), points.end(), [&](const Point& p) { return range->holds(p); }))
    return false;
  const double r1 = primitive.style.radius1, r2 = primitive.style.radius2;
  const DrawAs as = primitive.style.drawAs;
  Writer& w = pen.w;
  w << "<path d=\"";
  Outline outline(w, pen.f, pen.panel.h, pen.panel.v);
  if (as == DrawAs::Polygon)
    outline.polygon(points, 0, points.size());
  else if (as == DrawAs::Prism)
    outline.prism(points);
  else
    outline.cylinder(points[0], points[1], std::fabs(r1), std::fabs(r2));
  w << "\"";
  pen.ownStroke(ownColour, primitive.style.colour());
  w << ">" << pen.titleOf(index, 0) << "</path>";
  return true;
}

// An outline that cannot be made (too few points) shows its points, in its colour.
bool drawPoints(const Pen& pen, const Primitive& primitive, std::size_t index, bool ownColour) {
  const auto& points = primitive.points;
  const int h = pen.panel.h, v = pen.panel.v;
  bool any = false;
  // Points are culled one by one, but one just beyond the frame is still drawn, as part of its
  // mark can reach inside.
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (!pen.inView(points[k]) ||
        !nearFrame(pen.f, coordinate(points[k], h), coordinate(points[k], v), 0))
      continue;
    any = true;
    marker(pen.w, primitive.style, pen.px(points[k]), pen.py(points[k]), pen.titleOf(index, k),
           ownColour, primitive.style.colour(), pen.mode.ring);
  }
  return any;
}

// One collection in one panel; nothing at all when none of it is in the panel.
void drawCollection(Writer& w, const Collection& collection, const Titles* titles, const Frame& f,
                    const Panel& panel, const Mode& mode) {
  if (collection.primitives.empty()) return;
  // The length before the group opens is kept so that the group can be removed if nothing gets
  // drawn in it.
  const std::size_t start = w.out.size();
  bool any = false;
  const Colour& groupColour = collection.style.colour();
  const bool lines = !pointLike(collection.style);
  openGroup(w, collection, mode, lines);
  const Pen pen{w, f, panel, mode, titles};
  for (std::size_t index = 0; index < collection.primitives.size(); ++index) {
    const Primitive& primitive = collection.primitives[index];
    // A primitive needs its own colour when it differs from the group's, or when one is point-like
    // and the other is not, because the group's fill and stroke are set up for its own kind.
    const bool ownColour =
        primitive.style.colour() != groupColour || pointLike(primitive.style) == lines;
    if (!pointLike(primitive.style) && outsideFrame(primitive, f, panel.h, panel.v)) continue;
    // The draw call stands before "|| any" so that it still runs once any is true. In a group of
    // lines, points are told to write their colour, as they would otherwise inherit fill "none".
    if (primitive.style.drawAs == DrawAs::Line)
      any = drawLine(pen, primitive, index, ownColour) || any;
    else if (shapeable(primitive))
      any = drawShape(pen, primitive, index, ownColour) || any;
    else
      any = drawPoints(pen, primitive, index, ownColour || lines) || any;
  }
  if (!any) {
    w.out.resize(start);
    return;
  }
  w << "</g>";
}

}  // namespace

// The detector behind, then the event's lines, then its points: hollow rings first, then
// the larger marks under the smaller, so that every collection shows where they coincide.
void drawObjects(Writer& w, const Scene& scene, const Analysis& a,
                 const std::vector<Titles>* titles, const Panel& panel, int clip) {
  // The id is referenced by the group below, so each call needs a clip number not used elsewhere
  // in the document.
  w << "<clipPath id=\"clip" << std::to_string(clip) << "\">";
  rect(w, panel.frame.plot, "");
  w << "</clipPath>\n<g class=\"objects\" data-projection=\"";
  w.escaped(panel.id) << "\" clip-path=\"url(#clip" << std::to_string(clip) << ")\">\n";
  const auto& all = scene.collections;
  ZRange range{0, 0};
  if (panel.region) range = rangeOf(*panel.region);
  // A null range means no limit; both pointers refer to the local range above and are used only
  // within this call.
  const ZRange* eventRange = panel.region ? &range : nullptr;
  // Along the beam only the detector within the tracker's length is behind the tracker.
  const ZRange* detectorRange = panel.region && panel.h != 2 ? &range : nullptr;
  const auto draw = [&](std::size_t i, const ZRange* r) {
    const Mode mode{a.ring[i] != 0, a.dashed[i] != 0, r};
    drawCollection(w, all[i], titles ? &(*titles)[i] : nullptr, panel.frame, panel, mode);
  };
  // SVG paints in document order, so what is written later covers what came before.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].detector) draw(i, detectorRange);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].detector && !pointLike(all[i].style)) draw(i, eventRange);
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].detector && pointLike(all[i].style)) points.push_back(i);
  // A ring with half width 3 and discs of 6 and 2 are drawn as ring, 6, 2. Equal ones keep the
  // scene's order because the sort is stable.
  std::stable_sort(points.begin(), points.end(), [&](std::size_t x, std::size_t y) {
    if (a.ring[x] != a.ring[y]) return a.ring[x] > a.ring[y];
    return markHalf(all[x].style) > markHalf(all[y].style);
  });
  for (const std::size_t i : points) draw(i, eventRange);
  w << "</g>\n";
}

// The names of the detector's parts in a side view, above each part, where they do not
// run into one another.
void partLabels(Writer& w, const Analysis& a, const Panel& panel) {
  const Frame& f = panel.frame;
  w << "<g class=\"part-labels\" font-size=\"11\" fill=\"" << kLabelColour
    << "\" text-anchor=\"middle\">";
  // Minus infinity lets the first label through the overlap test.
  double lastRight = -INFINITY;
  for (const Part& part : a.parts) {
    const double mid = part.box.lo[panel.h] / 2 + part.box.hi[panel.h] / 2;
    if (mid < f.hMin || mid > f.hMax) continue;
    // Half the label's width is estimated at 0.62 of the font size per character, plus 2 as a
    // margin: 10 characters give 36.1 pixels.
    const double half = 0.62 * 11 * static_cast<double>(part.label.size()) / 2 + 2;
    const double x = std::clamp(f.px(mid), f.plot.x + half, f.plot.x + f.plot.w - half);
    // Only the last label placed is compared, which finds overlaps as long as the parts come from
    // left to right. A label that would run into it is dropped, not moved.
    if (x - half < lastRight) continue;
    // The label sits 5 pixels above the part's top edge; the clamp keeps it inside the plot when
    // that edge lies beyond it.
    const double y =
        std::clamp(f.py(part.box.hi[panel.v]) - 5, f.plot.y + 12, f.plot.y + f.plot.h - 4);
    text(w, x, y, fitted(part.label, 120, 11));
    lastRight = x + half;
  }
  w << "</g>\n";
}

// In the x-y view of the whole event the trackers' tracks can fall on one circle: each
// tracker's name is put half way along its longest track, unless it would cover another's.
void trackerTags(Writer& w, const Scene& scene, const Analysis& a, const Panel& panel) {
  const Frame& f = panel.frame;
  // The stroke in the background colour is painted beneath the letters, giving them a halo that
  // keeps them legible across tracks.
  w << "<g class=\"tracker-labels\" font-size=\"11\" fill=\"" << kLabelColour << "\" stroke=\""
    << kBackground << "\" stroke-width=\"3\" paint-order=\"stroke\">";
  std::vector<std::pair<double, double>> placed;
  for (const std::size_t k : a.trackers) {
    const ZRange range = rangeOf(a.parts[k]);
    // Longest means the most drawable points within the tracker's range, not the greatest length;
    // on a tie the first found stays. The pointers refer to points in the scene and are not
    // copies.
    std::vector<const Point*> longest;
    for (const Collection& c : scene.collections) {
      if (c.detector || pointLike(c.style)) continue;
      for (const Primitive& primitive : c.primitives) {
        std::vector<const Point*> inside;
        for (const Point& p : primitive.points)
          if (drawable(p) && range.holds(p)) inside.push_back(&p);
        if (inside.size() > longest.size()) longest = std::move(inside);
      }
    }
    if (longest.empty()) continue;
    // The middle is taken by index: of 9 points, the one at index 4.
    const Point& middle = *longest[longest.size() / 2];
    const double x =
        std::clamp(f.px(coordinate(middle, panel.h)) + 6, f.plot.x + 2, f.plot.x + f.plot.w - 30);
    const double y =
        std::clamp(f.py(coordinate(middle, panel.v)) - 6, f.plot.y + 12, f.plot.y + f.plot.h - 3);
    // A label is dropped if it is within 30 pixels across and 14 down of one already placed, so
    // earlier trackers win. Dropped labels are not recorded and block nothing.
    if (std::any_of(placed.begin(), placed.end(), [&](const auto& p) {
          return std::fabs(p.first - x) < 30 && std::fabs(p.second - y) < 14;
        }))
      continue;
    placed.emplace_back(x, y);
    text(w, x, y, a.parts[k].label);
  }
  w << "</g>\n";
}

}  // namespace Display::Svg
