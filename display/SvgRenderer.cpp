#include "display/SvgRenderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "display/EventFileName.h"

namespace Display {

namespace {

// Page layout in px: title row; the x-y panel with the legend beside it; the two side views
// below at full width, since the beam line is long and each panel keeps one scale.
constexpr double pageWidth = 1200;
constexpr double pageHeight = 860;
struct Rect {
  double x, y, w, h;
};
constexpr Rect xyPanel{12, 44, 420, 420};
constexpr Rect legendBox{450, 44, 738, 420};
constexpr Rect zxPanel{12, 476, 1176, 180};
constexpr Rect zyPanel{12, 668, 1176, 180};
constexpr double padLeft = 58, padRight = 14, padTop = 22, padBottom = 34;

constexpr const char* background = "#0d1117";
constexpr const char* panelFill = "#161b22";
constexpr const char* axisColour = "#8b949e";
constexpr const char* textColour = "#e6edf3";
constexpr const char* noteColour = "#f0b429";

struct Projection {
  const char* name;   // "x-y"
  const char* title;  // shown in the panel
  int h, v;           // the axes drawn across and up: 0 x, 1 y, 2 z
  Rect box;
};
const Projection projections[] = {
    {"x-y", "x-y, looking along the beam", 0, 1, xyPanel},
    {"z-x", "z-x, from above", 2, 0, zxPanel},
    {"z-y", "z-y, from the side", 2, 1, zyPanel},
};
const char* const axisNames[] = {"x", "y", "z"};

double coordinate(const Point& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

enum class Fault { None, NotFinite, TooFar };

Fault faultOf(const Point& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return Fault::NotFinite;
  const double limit = SvgRenderer::maxCoordinate;
  if (std::fabs(p.x) > limit || std::fabs(p.y) > limit || std::fabs(p.z) > limit)
    return Fault::TooFar;
  return Fault::None;
}

bool drawable(const Point& p) {
  return faultOf(p) == Fault::None;
}

// Data to pixels for one panel: one scale for both axes, the data centred in the plot area.
struct Frame {
  Rect plot;
  double hMin, hMax, vMin, vMax, scale;

  double px(double h) const { return plot.x + (h - hMin) * scale; }
  double py(double v) const { return plot.y + plot.h - (v - vMin) * scale; }
};

Frame frameFor(const Scene& scene, const Projection& projection) {
  double hMin = INFINITY, hMax = -INFINITY, vMin = INFINITY, vMax = -INFINITY;
  for (const Collection& collection : scene.collections)
    for (const Primitive& primitive : collection.primitives)
      for (const Point& point : primitive.points) {
        if (!drawable(point)) continue;
        const double h = coordinate(point, projection.h), v = coordinate(point, projection.v);
        hMin = std::min(hMin, h), hMax = std::max(hMax, h);
        vMin = std::min(vMin, v), vMax = std::max(vMax, v);
      }
  if (!(hMin <= hMax)) hMin = -1000, hMax = 1000, vMin = -1000, vMax = 1000;
  const auto widen = [](double& lo, double& hi) {
    const double span = hi - lo;
    const double pad = span > 0 ? span * 0.04 : std::max(1.0, std::fabs(lo) * 0.1);
    lo -= pad, hi += pad;
  };
  widen(hMin, hMax);
  widen(vMin, vMax);
  const Rect& box = projection.box;
  const Rect plot{box.x + padLeft, box.y + padTop, box.w - padLeft - padRight,
                  box.h - padTop - padBottom};
  const double scale = std::min(plot.w / (hMax - hMin), plot.h / (vMax - vMin));
  // The axis with room to spare is widened about its centre to fill the plot.
  const double hMid = (hMin + hMax) / 2, vMid = (vMin + vMax) / 2;
  const double hHalf = plot.w / scale / 2, vHalf = plot.h / scale / 2;
  return Frame{plot, hMid - hHalf, hMid + hHalf, vMid - vHalf, vMid + vHalf, scale};
}

class Writer {
 public:
  std::string out;

  Writer& operator<<(std::string_view text) {
    out += text;
    return *this;
  }
  // Pixel positions: a tenth of a pixel is finer than any screen shows. Every position lies
  // on the page, so an integer count of tenths formats it exactly and fast.
  Writer& num(double value) {
    if (!(std::fabs(value) < 1e9)) return *this << "0";
    const double scaled = value * 10;
    const long long tenths = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    const bool negative = tenths < 0;
    unsigned long long n = negative ? 0ULL - static_cast<unsigned long long>(tenths)
                                    : static_cast<unsigned long long>(tenths);
    const unsigned digit = static_cast<unsigned>(n % 10);
    n /= 10;
    if (digit) {
      *--p = static_cast<char>('0' + digit);
      *--p = '.';
    }
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    if (negative) *--p = '-';  // never -0: a negative count of tenths is not zero
    out.append(p, static_cast<std::size_t>(end - p));
    return *this;
  }
  Writer& escaped(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const char* replacement = nullptr;
      switch (c) {
        case '&':
          replacement = "&amp;";
          break;
        case '<':
          replacement = "&lt;";
          break;
        case '>':
          replacement = "&gt;";
          break;
        case '"':
          replacement = "&quot;";
          break;
        default:
          // Control characters other than tab and newline are not allowed in XML 1.0.
          if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') replacement = " ";
      }
      if (replacement) {
        out.append(text.data() + start, i - start);
        out += replacement;
        start = i + 1;
      }
    }
    out.append(text.data() + start, text.size() - start);
    return *this;
  }
  Writer& colour(const Colour& c) {
    static constexpr char hex[] = "0123456789abcdef";
    const char text[7] = {'#',           hex[c.r >> 4], hex[c.r & 15], hex[c.g >> 4],
                          hex[c.g & 15], hex[c.b >> 4], hex[c.b & 15]};
    out.append(text, sizeof text);
    return *this;
  }
};

// The shortest text that reads back as the same number: a value the file gave as "82.3267"
// is shown as 82.3267.
std::string general(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

double niceStep(double raw) {
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / magnitude;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * magnitude;
}

std::string tickLabel(double value, double step) {
  char buffer[32];
  const int decimals = step >= 1 ? 0 : std::min(12, static_cast<int>(std::ceil(-std::log10(step))));
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  if (text == "-0") text = "0";
  return text;
}

// The multiples of step within [lo, hi], counted rather than summed: far from zero a small
// step added to a large value would not move it.
std::vector<double> ticks(double lo, double hi, double step) {
  std::vector<double> values;
  const double first = std::ceil(lo / step), last = std::floor(hi / step);
  if (!(last - first < 100)) return values;
  // Beyond 2^53 a double does not count by one either, so the count is fixed first.
  const int count = static_cast<int>(last - first) + 1;
  for (int i = 0; i < count; ++i) values.push_back((first + i) * step);
  return values;
}

void axes(Writer& w, const Projection& projection, const Frame& f) {
  const Rect& box = projection.box;
  w << "<g class=\"panel\" data-projection=\"" << projection.name << "\">";
  w << "<rect x=\"";
  w.num(box.x) << "\" y=\"";
  w.num(box.y) << "\" width=\"";
  w.num(box.w) << "\" height=\"";
  w.num(box.h) << "\" rx=\"4\" fill=\"" << panelFill << "\"/>";
  w << "<text x=\"";
  w.num(box.x + 8) << "\" y=\"";
  w.num(box.y + 15) << "\" fill=\"" << textColour << "\" font-size=\"12\">" << projection.title
                    << "</text>";
  w << "<rect x=\"";
  w.num(f.plot.x) << "\" y=\"";
  w.num(f.plot.y) << "\" width=\"";
  w.num(f.plot.w) << "\" height=\"";
  w.num(f.plot.h) << "\" fill=\"none\" stroke=\"" << axisColour << "\" stroke-width=\"0.6\"/>";
  // Ticks: about one per 90 px across and one per 40 px up, at 1, 2, 5 times a power of ten.
  Writer text;
  w << "<path stroke=\"" << axisColour << "\" stroke-width=\"0.6\" d=\"";
  const double hStep = niceStep(90 / f.scale), vStep = niceStep(40 / f.scale);
  for (const double h : ticks(f.hMin, f.hMax, hStep)) {
    const double x = f.px(h);
    w << "M";
    w.num(x) << " ";
    w.num(f.plot.y + f.plot.h) << "v4";
    text << "<text x=\"";
    text.num(x) << "\" y=\"";
    text.num(f.plot.y + f.plot.h + 15)
        << "\" text-anchor=\"middle\">" << tickLabel(h, hStep) << "</text>";
  }
  for (const double v : ticks(f.vMin, f.vMax, vStep)) {
    const double y = f.py(v);
    w << "M";
    w.num(f.plot.x) << " ";
    w.num(y) << "h-4";
    text << "<text x=\"";
    text.num(f.plot.x - 6) << "\" y=\"";
    text.num(y + 3.5) << "\" text-anchor=\"end\">" << tickLabel(v, vStep) << "</text>";
  }
  w << "\"/><g fill=\"" << axisColour << "\" font-size=\"10\">" << text.out;
  w << "<text x=\"";
  w.num(f.plot.x + f.plot.w) << "\" y=\"";
  w.num(f.plot.y + f.plot.h + 28) << "\" text-anchor=\"end\">" << axisNames[projection.h]
                                  << " [mm]</text>";
  w << "<text transform=\"translate(";
  w.num(box.x + 12) << " ";
  w.num(f.plot.y + f.plot.h / 2) << ") rotate(-90)\" text-anchor=\"middle\">"
                                 << axisNames[projection.v] << " [mm]</text></g></g>";
}

bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

double markHalf(const Style& style) {
  return std::clamp(style.markSize * 0.75, 1.5, 10.0);
}

// A marker as path data or an element, centred on (x, y).
void marker(Writer& w, const Style& style, double x, double y, std::string_view inner,
            bool ownColour, const Colour& colour) {
  const double s = markHalf(style);
  const auto colourAttr = [&](const char* what) {
    if (ownColour) {
      w << " " << what << "=\"";
      w.colour(colour) << "\"";
    }
  };
  if (sameWord(style.markName, "Cross") || sameWord(style.markName, "Plus")) {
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

std::string valueLine(const Collection& collection, const Attribute& attribute) {
  std::string line = std::string(attribute.name) + " " + std::string(attribute.value);
  if (const AttDef* def = collection.attdef(attribute.name))
    if (!def->extra.empty()) line += " " + def->extra;
  return line;
}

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

// The <title> elements of a collection's objects, made once for all three panels: per
// primitive one for a line, or one per point. Detector outlines get none: they are the
// backdrop.
using Titles = std::vector<std::vector<std::string>>;

Titles titlesOf(const Collection& collection) {
  Titles titles;
  if (collection.detector) return titles;
  Writer w;
  const auto title = [&](const Primitive& primitive, const Point* point) {
    w.out.clear();
    w << "<title>";
    w.escaped(tooltip(collection, primitive, point)) << "</title>";
    return w.out;
  };
  for (const Primitive& primitive : collection.primitives) {
    titles.emplace_back();
    if (primitive.style.drawAs == DrawAs::Line) {
      titles.back().push_back(title(primitive, nullptr));
    } else {
      for (const Point& point : primitive.points) titles.back().push_back(title(primitive, &point));
    }
  }
  return titles;
}

// One collection in one panel.
void drawCollection(Writer& w, const Collection& collection, const Titles& titles, const Frame& f,
                    const Projection& projection) {
  if (collection.primitives.empty()) return;
  const Style& style = collection.style;
  const Colour& groupColour = style.colour();
  const bool lines = style.drawAs == DrawAs::Line;
  w << "<g data-path=\"";
  w.escaped(collection.path) << "\"";
  if (lines) {
    w << " fill=\"none\" stroke=\"";
    w.colour(groupColour) << "\" stroke-width=\"";
    w.num(collection.detector ? 0.8 : std::clamp(style.lineWidth * 1.5, 1.0, 8.0)) << "\"";
  } else {
    w << " fill=\"";
    w.colour(groupColour) << "\" stroke=\"";
    w.colour(groupColour) << "\" stroke-width=\"1.5\"";
  }
  if (collection.detector) w << " opacity=\"0.45\"";
  w << ">";
  const auto titleOf = [&](std::size_t primitive, std::size_t k) -> std::string_view {
    return primitive < titles.size() ? std::string_view(titles[primitive][k]) : std::string_view();
  };
  for (std::size_t index = 0; index < collection.primitives.size(); ++index) {
    const Primitive& primitive = collection.primitives[index];
    const Colour& colour = primitive.style.colour();
    const bool ownColour = colour != groupColour;
    const auto& points = primitive.points;
    if (primitive.style.drawAs == DrawAs::Line) {
      // A run of drawable points is one polyline; a point that cannot be drawn breaks it.
      std::size_t i = 0;
      while (i < points.size()) {
        while (i < points.size() && !drawable(points[i])) ++i;
        std::size_t end = i;
        while (end < points.size() && drawable(points[end])) ++end;
        if (end == i) break;
        if (end - i == 1) {
          // A line of one point would not show.
          marker(w, Style{}, f.px(coordinate(points[i], projection.h)),
                 f.py(coordinate(points[i], projection.v)), titleOf(index, 0), true, colour);
        } else {
          w << "<polyline points=\"";
          for (std::size_t k = i; k < end; ++k) {
            if (k > i) w << " ";
            w.num(f.px(coordinate(points[k], projection.h))) << ",";
            w.num(f.py(coordinate(points[k], projection.v)));
          }
          w << "\"";
          if (ownColour) {
            w << " stroke=\"";
            w.colour(colour) << "\"";
          }
          w << ">" << titleOf(index, 0) << "</polyline>";
        }
        i = end;
      }
    } else {
      for (std::size_t k = 0; k < points.size(); ++k) {
        if (!drawable(points[k])) continue;
        marker(w, primitive.style, f.px(coordinate(points[k], projection.h)),
               f.py(coordinate(points[k], projection.v)), titleOf(index, k), ownColour, colour);
      }
    }
  }
  w << "</g>";
}

bool inLegend(const Collection& collection) {
  return !collection.detector && (!collection.primitives.empty() || !collection.hasChildren);
}

void legendSwatch(Writer& w, const Style& style, double x, double y) {
  if (style.drawAs == DrawAs::Line) {
    w << "<path d=\"M";
    w.num(x) << " ";
    w.num(y) << "h18\" stroke=\"";
    w.colour(style.colour()) << "\" stroke-width=\"2\"/>";
  } else {
    w << "<g fill=\"";
    w.colour(style.colour()) << "\" stroke=\"";
    w.colour(style.colour()) << "\" stroke-width=\"1.5\">";
    marker(w, style, x + 9, y, "", false, style.colour());
    w << "</g>";
  }
}

}  // namespace

std::string SvgRenderer::TitleFor(const std::string& path) {
  if (const auto numbers = EventFileName::Parse(path))
    return "Run " + std::to_string(numbers->run) + ", spill " + std::to_string(numbers->spill) +
           ", event " + std::to_string(numbers->event);
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

SvgPicture SvgRenderer::Render(const Scene& scene, const SvgOptions& options) {
  SvgPicture picture;
  // What cannot be drawn is counted once per point, not per panel.
  std::size_t notFinite = 0, tooFar = 0;
  std::set<std::pair<std::string, std::string>> otherDrawAs;
  for (const Collection& collection : scene.collections)
    for (const Primitive& primitive : collection.primitives) {
      if (primitive.style.drawAs == DrawAs::Other)
        otherDrawAs.emplace(collection.path, primitive.style.drawAsName);
      for (const Point& point : primitive.points) {
        const Fault fault = faultOf(point);
        notFinite += fault == Fault::NotFinite;
        tooFar += fault == Fault::TooFar;
      }
    }
  if (notFinite + tooFar > 0) {
    std::string note = std::to_string(notFinite + tooFar) +
                       (notFinite + tooFar == 1 ? " point" : " points") + " not drawn:";
    if (notFinite)
      note += " " + std::to_string(notFinite) + " with a coordinate that is not finite";
    if (notFinite && tooFar) note += ",";
    if (tooFar) note += " " + std::to_string(tooFar) + " beyond 1e9 mm";
    picture.notes.push_back(note);
  }
  for (const auto& [path, word] : otherDrawAs)
    picture.notes.push_back(path + ": DrawAs \"" + word + "\" is drawn as points");

  std::vector<const Collection*> legend;
  for (const Collection& collection : scene.collections)
    if (inLegend(collection)) legend.push_back(&collection);
  constexpr std::size_t rowsPerColumn = 16, columns = 2;
  if (legend.size() > rowsPerColumn * columns)
    picture.notes.push_back(std::to_string(legend.size() - rowsPerColumn * columns + 1) +
                            " more collections are drawn but not listed");

  Writer w;
  w.out.reserve(64 * 1024);
  const std::string title = options.title.empty() ? TitleFor(scene.source) : options.title;
  w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  w.num(pageWidth) << "\" height=\"";
  w.num(pageHeight) << "\" viewBox=\"0 0 ";
  w.num(pageWidth) << " ";
  w.num(pageHeight) << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n<title>";
  w.escaped(title) << "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"" << background
                   << "\"/>\n<text x=\"12\" y=\"28\" font-size=\"20\" font-weight=\"bold\" fill=\""
                   << textColour << "\">";
  w.escaped(title)
      << "</text>\n<text x=\"1188\" y=\"28\" font-size=\"11\" text-anchor=\"end\" fill=\""
      << axisColour << "\">";
  const std::string source = scene.source.substr(
      scene.source.find_last_of('/') == std::string::npos ? 0 : scene.source.find_last_of('/') + 1);
  w.escaped(source) << "</text>\n";

  std::vector<Titles> titles;
  titles.reserve(scene.collections.size());
  for (const Collection& c : scene.collections) titles.push_back(titlesOf(c));
  for (const Projection& projection : projections) {
    const Frame frame = frameFor(scene, projection);
    axes(w, projection, frame);
    w << "\n<g class=\"objects\" data-projection=\"" << projection.name << "\">\n";
    // The detector behind, then the event's lines, then its points on top of the lines.
    const auto& all = scene.collections;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].detector) drawCollection(w, all[i], titles[i], frame, projection);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (!all[i].detector && all[i].style.drawAs == DrawAs::Line)
        drawCollection(w, all[i], titles[i], frame, projection);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (!all[i].detector && all[i].style.drawAs != DrawAs::Line)
        drawCollection(w, all[i], titles[i], frame, projection);
    w << "</g>\n";
  }

  // Legend: each event collection with its object count; the detector as one faint entry.
  w << "<g class=\"legend\" font-size=\"12\" fill=\"" << textColour << "\">";
  double x = legendBox.x, y = legendBox.y + 14;
  w << "<text x=\"";
  w.num(x) << "\" y=\"";
  w.num(y) << "\" font-weight=\"bold\">Event collections (objects)</text>";
  y += 22;
  const double top = y;
  std::size_t row = 0;
  for (const Collection* c : legend) {
    if (row == rowsPerColumn * columns) break;
    if (row == rowsPerColumn) x += legendBox.w / 2, y = top;
    const std::size_t points = c->pointCount();
    w << "<g class=\"legend-entry\" data-path=\"";
    w.escaped(c->path) << "\" data-objects=\"" << std::to_string(c->primitives.size())
                       << "\" data-points=\"" << std::to_string(points) << "\">";
    legendSwatch(w, c->style, x, y - 4);
    w << "<text x=\"";
    w.num(x + 26) << "\" y=\"";
    w.num(y) << "\">";
    w.escaped(c->path) << "  " << std::to_string(c->primitives.size());
    if (points != c->primitives.size()) w << " (" << std::to_string(points) << " points)";
    w << "</text></g>";
    y += 20, ++row;
  }
  x = legendBox.x;
  y = legendBox.y + legendBox.h - 12 - 18.0 * static_cast<double>(picture.notes.size());
  const auto detector =
      std::find_if(scene.collections.begin(), scene.collections.end(),
                   [](const Collection& c) { return c.detector && !c.primitives.empty(); });
  if (detector != scene.collections.end()) {
    w << "<g opacity=\"0.45\"><path d=\"M";
    w.num(x) << " ";
    w.num(y - 4) << "h18\" stroke=\"";
    w.colour(detector->style.colour()) << "\" stroke-width=\"2\"/></g><text x=\"";
    w.num(x + 26) << "\" y=\"";
    w.num(y) << "\" fill=\"" << axisColour << "\">detector outlines (faint)</text>";
  }
  w << "</g>\n";
  w << "<g id=\"notes\" data-skipped-points=\"" << std::to_string(notFinite + tooFar)
    << "\" font-size=\"12\" fill=\"" << noteColour << "\">";
  for (const std::string& note : picture.notes) {
    y += 18;
    w << "<text x=\"";
    w.num(x) << "\" y=\"";
    w.num(y) << "\">";
    w.escaped(note) << "</text>";
  }
  w << "</g>\n</svg>\n";
  picture.svg = std::move(w.out);
  return picture;
}

}  // namespace Display
