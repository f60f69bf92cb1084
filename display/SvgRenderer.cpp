#include "display/SvgRenderer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "display/EventFileName.h"

namespace Display {

namespace {

constexpr double pageWidth = 1200;
constexpr double margin = 12, gap = 10;

constexpr const char* background = "#0d1117";
constexpr const char* panelFill = "#161b22";
constexpr const char* axisColour = "#8b949e";
constexpr const char* textColour = "#e6edf3";
constexpr const char* noteColour = "#f0b429";
constexpr const char* labelColour = "#c9d1d9";

struct Rect {
  double x, y, w, h;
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

bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool containsWord(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (sameWord(text.substr(i, word.size()), word)) return true;
  return false;
}

// An axis-aligned box in mm.
struct Box {
  std::array<double, 3> lo{INFINITY, INFINITY, INFINITY};
  std::array<double, 3> hi{-INFINITY, -INFINITY, -INFINITY};

  bool empty() const { return !(lo[0] <= hi[0]); }
  void add(double x, double y, double z, double pad = 0) {
    const double c[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a] - pad);
      hi[a] = std::max(hi[a], c[a] + pad);
    }
  }
  void add(const Box& other) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], other.lo[a]);
      hi[a] = std::max(hi[a], other.hi[a]);
    }
  }
  bool contains(const Point& p, double pad) const {
    for (int a = 0; a < 3; ++a) {
      const double c = coordinate(p, a);
      if (c < lo[a] - pad || c > hi[a] + pad) return false;
    }
    return true;
  }
};

// A cylinder's radii reach beyond its axis points: the box takes the larger one all round.
void addPrimitive(Box& box, const Primitive& primitive) {
  const double pad =
      primitive.style.drawAs == DrawAs::Cylinder
          ? std::max(std::fabs(primitive.style.radius1), std::fabs(primitive.style.radius2))
          : 0.0;
  const double limit = std::isfinite(pad) && pad < maxCoordinate ? pad : 0.0;
  for (const Point& p : primitive.points)
    if (drawable(p)) box.add(p.x, p.y, p.z, limit);
}

// A named piece of the detector, as the geometry's types divide it.
struct Part {
  std::string label;   // "TOF0", "TKU"
  std::string prefix;  // its type path; its collections are this one and those below it
  Box box;
  bool tracker = false;
};

std::string partLabel(std::string_view name) {
  if (name == "Tracker0" || containsWord(name, "TKU")) return "TKU";
  if (name == "Tracker1" || containsWord(name, "TKD")) return "TKD";
  return std::string(name);
}

// The first depth + 1 names of a path.
std::string_view pathHead(std::string_view path, int depth) {
  int slashes = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '/' && slashes++ == depth) return path.substr(0, i);
  return path;
}

std::string_view lastName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The detector's parts: the types just below its top type, or further down while there is
// only one (a world volume holding everything).
std::vector<Part> partsOf(const Scene& scene) {
  std::vector<Part> parts;
  for (int depth = 1; depth <= 4; ++depth) {
    parts.clear();
    bool deeper = false;
    for (const Collection& c : scene.collections) {
      if (!c.detector || c.primitives.empty() || c.depth < depth) continue;
      deeper = deeper || c.depth > depth;
      const std::string_view head = pathHead(c.path, depth);
      auto part =
          std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.prefix == head; });
      if (part == parts.end()) {
        parts.push_back(Part{partLabel(lastName(head)), std::string(head), {}, false});
        part = parts.end() - 1;
      }
      for (const Primitive& primitive : c.primitives) addPrimitive(part->box, primitive);
    }
    parts.erase(
        std::remove_if(parts.begin(), parts.end(), [](const Part& p) { return p.box.empty(); }),
        parts.end());
    if (parts.size() != 1 || !deeper) break;
  }
  for (Part& part : parts) {
    const std::string_view name = lastName(part.prefix);
    part.tracker = part.label == "TKU" || part.label == "TKD" ||
                   (name.size() >= 7 && sameWord(name.substr(0, 7), "Tracker"));
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.box.lo[2] < b.box.lo[2]; });
  return parts;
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

// What a picture needs to know of a scene before drawing it.
struct Analysis {
  std::vector<Part> parts;
  std::vector<std::size_t> trackers;  // indices into parts, upstream first, at most two
  Box event;                          // the visible event objects
  Box detector;                       // the visible detector
  // Per collection: drawn as hollow rings under a collection whose points coincide with its
  // own (a track point on its space point), and dashed (a straight track beside a helix).
  std::vector<char> ring;
  std::vector<char> dashed;
};

// A primitive without points shows nothing: an empty track is no object of the picture.
std::size_t objectCount(const Collection& c) {
  return static_cast<std::size_t>(
      std::count_if(c.primitives.begin(), c.primitives.end(),
                    [](const Primitive& p) { return !p.points.empty(); }));
}

bool pointLike(const Style& style) {
  return !style.outlined() && style.drawAs != DrawAs::Line;
}

Analysis analyse(const Scene& scene) {
  Analysis a;
  a.parts = partsOf(scene);
  for (std::size_t i = 0; i < a.parts.size() && a.trackers.size() < 2; ++i)
    if (a.parts[i].tracker) a.trackers.push_back(i);
  const std::size_t n = scene.collections.size();
  a.ring.assign(n, 0);
  a.dashed.assign(n, 0);
  // Points a tenth of a mm apart are one place on any picture.
  struct Key {
    long long x, y, z;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct Hash {
    std::size_t operator()(const Key& k) const {
      return std::hash<long long>()(k.x * 1000003LL ^ k.y * 10007LL ^ k.z);
    }
  };
  std::unordered_map<Key, std::size_t, Hash> firstAt;
  for (std::size_t i = 0; i < n; ++i) {
    const Collection& c = scene.collections[i];
    for (const Primitive& primitive : c.primitives)
      addPrimitive(c.detector ? a.detector : a.event, primitive);
    if (c.detector) continue;
    a.dashed[i] = !pointLike(c.style) && containsWord(c.name, "straight");
    if (!pointLike(c.style)) continue;
    for (const Primitive& primitive : c.primitives) {
      if (!pointLike(primitive.style)) continue;
      for (const Point& p : primitive.points) {
        if (!drawable(p)) continue;
        const Key key{std::llround(p.x * 10), std::llround(p.y * 10), std::llround(p.z * 10)};
        const auto [at, fresh] = firstAt.emplace(key, i);
        if (!fresh && at->second != i) a.ring[i] = 1;
      }
    }
  }
  return a;
}

// Data to pixels for one panel: one scale for both axes, the data centred in the plot area.
struct Frame {
  Rect plot;
  double hMin, hMax, vMin, vMax, scale;

  double px(double h) const { return plot.x + (h - hMin) * scale; }
  double py(double v) const { return plot.y + plot.h - (v - vMin) * scale; }
};

struct Span {
  double hLo = INFINITY, hHi = -INFINITY, vLo = INFINITY, vHi = -INFINITY;
  bool empty() const { return !(hLo <= hHi); }
  void add(double h, double v) {
    hLo = std::min(hLo, h), hHi = std::max(hHi, h);
    vLo = std::min(vLo, v), vHi = std::max(vHi, v);
  }
};

Span spanOf(const Box& box, int h, int v) {
  Span s;
  if (!box.empty()) s = Span{box.lo[h], box.hi[h], box.lo[v], box.hi[v]};
  return s;
}

// The span padded by a twentieth on each side, never narrower than minimum mm.
Span padded(Span s, double minimum) {
  if (s.empty()) return Span{-1000, 1000, -1000, 1000};
  const auto widen = [minimum](double& lo, double& hi) {
    const double mid = lo / 2 + hi / 2;
    const double half = std::max((hi - lo) / 2 * 1.1, minimum / 2);
    // Far from zero a small half would not move the ends.
    lo = std::min(lo, mid - half), hi = std::max(hi, mid + half);
    if (!(lo < hi)) lo = mid - std::max(1.0, std::fabs(mid) * 1e-6), hi = mid + (mid - lo);
  };
  widen(s.hLo, s.hHi);
  widen(s.vLo, s.vHi);
  return s;
}

Frame fit(const Span& s, const Rect& plot) {
  const double scale = std::min(plot.w / (s.hHi - s.hLo), plot.h / (s.vHi - s.vLo));
  // The axis with room to spare is widened about its centre to fill the plot.
  const double hMid = s.hLo / 2 + s.hHi / 2, vMid = s.vLo / 2 + s.vHi / 2;
  const double hHalf = plot.w / scale / 2, vHalf = plot.h / scale / 2;
  return Frame{plot, hMid - hHalf, hMid + hHalf, vMid - vHalf, vMid + vHalf, scale};
}

// The z range a tracker panel shows.
struct ZRange {
  double lo, hi;
  bool holds(const Point& p) const { return p.z >= lo && p.z <= hi; }
};

ZRange rangeOf(const Part& part) {
  const double pad = std::max(1.0, (part.box.hi[2] - part.box.lo[2]) * 0.02);
  return ZRange{part.box.lo[2] - pad, part.box.hi[2] + pad};
}

// What a panel is framed on: the visible event, or what of it lies within a tracker's length
// (over the whole length along the beam); the detector when there is no event to show.
Span eventSpan(const Scene& scene, const Analysis& a, int h, int v, const Part* region) {
  if (!region) {
    Span s = spanOf(a.event, h, v);
    return s.empty() ? spanOf(a.detector, h, v) : s;
  }
  Span s;
  const ZRange range = rangeOf(*region);
  for (const Collection& c : scene.collections) {
    if (c.detector) continue;
    for (const Primitive& primitive : c.primitives)
      for (const Point& p : primitive.points)
        if (drawable(p) && range.holds(p)) s.add(coordinate(p, h), coordinate(p, v));
  }
  if (s.empty()) return spanOf(region->box, h, v);
  if (h == 2) s.add(region->box.lo[2], s.vLo), s.add(region->box.hi[2], s.vLo);
  return s;
}

struct Panel {
  std::string id;  // data-projection
  std::string title;
  int h, v;
  Rect box;
  const Part* region = nullptr;
  Frame frame{};
};

struct PanelLook {
  double padLeft, padRight, padTop, padBottom;
  bool ticks;
  double titleSize;
};
constexpr PanelLook fullLook{58, 14, 22, 34, true, 12};
constexpr PanelLook thumbLook{6, 6, 20, 6, false, 13};

Rect plotOf(const Rect& box, const PanelLook& look) {
  return Rect{box.x + look.padLeft, box.y + look.padTop, box.w - look.padLeft - look.padRight,
              box.h - look.padTop - look.padBottom};
}

// Text never runs past its room: cut with an ellipsis at about the width DejaVu Sans takes.
std::string fitted(std::string_view text, double widthPx, double fontPx) {
  const std::size_t room = static_cast<std::size_t>(std::max(1.0, widthPx / (fontPx * 0.62)));
  // Count characters, not bytes, so that a cut never splits one.
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == room - 1 && cut == text.size()) cut = i;
    if (++chars > room) return std::string(text.substr(0, cut)) + "\u2026";
  }
  return std::string(text);
}

void text(Writer& w, double x, double y, std::string_view content, const char* extra = "") {
  w << "<text x=\"";
  w.num(x) << "\" y=\"";
  w.num(y) << "\"" << extra << ">";
  w.escaped(content) << "</text>";
}

void rect(Writer& w, const Rect& r, const char* extra) {
  w << "<rect x=\"";
  w.num(r.x) << "\" y=\"";
  w.num(r.y) << "\" width=\"";
  w.num(r.w) << "\" height=\"";
  w.num(r.h) << "\"" << extra << "/>";
}

void axes(Writer& w, const Panel& panel, const PanelLook& look) {
  const Rect& box = panel.box;
  const Frame& f = panel.frame;
  w << "<g class=\"panel\" data-projection=\"";
  w.escaped(panel.id) << "\">";
  w << "<rect x=\"";
  w.num(box.x) << "\" y=\"";
  w.num(box.y) << "\" width=\"";
  w.num(box.w) << "\" height=\"";
  w.num(box.h) << "\" rx=\"4\" fill=\"" << panelFill << "\"/>";
  w << "<text x=\"";
  w.num(box.x + 8) << "\" y=\"";
  w.num(box.y + look.titleSize + 3) << "\" fill=\"" << textColour << "\" font-size=\"";
  w.num(look.titleSize) << "\">";
  w.escaped(fitted(panel.title, box.w - 16, look.titleSize)) << "</text>";
  w << "<rect x=\"";
  w.num(f.plot.x) << "\" y=\"";
  w.num(f.plot.y) << "\" width=\"";
  w.num(f.plot.w) << "\" height=\"";
  w.num(f.plot.h) << "\" fill=\"none\" stroke=\"" << axisColour << "\" stroke-width=\"0.6\"/>";
  if (!look.ticks) {
    w << "</g>";
    return;
  }
  // Ticks: about one per 90 px across and one per 30 px up, at 1, 2, 5 times a power of ten.
  Writer labels;
  w << "<path stroke=\"" << axisColour << "\" stroke-width=\"0.6\" d=\"";
  const double hStep = niceStep(90 / f.scale), vStep = niceStep(30 / f.scale);
  for (const double h : ticks(f.hMin, f.hMax, hStep)) {
    const double x = f.px(h);
    w << "M";
    w.num(x) << " ";
    w.num(f.plot.y + f.plot.h) << "v4";
    labels << "<text x=\"";
    labels.num(x) << "\" y=\"";
    labels.num(f.plot.y + f.plot.h + 15)
        << "\" text-anchor=\"middle\">" << tickLabel(h, hStep) << "</text>";
  }
  for (const double v : ticks(f.vMin, f.vMax, vStep)) {
    const double y = f.py(v);
    w << "M";
    w.num(f.plot.x) << " ";
    w.num(y) << "h-4";
    labels << "<text x=\"";
    labels.num(f.plot.x - 6) << "\" y=\"";
    labels.num(y + 3.5) << "\" text-anchor=\"end\">" << tickLabel(v, vStep) << "</text>";
  }
  w << "\"/><g fill=\"" << axisColour << "\" font-size=\"10\">" << labels.out;
  w << "<text x=\"";
  w.num(f.plot.x + f.plot.w) << "\" y=\"";
  w.num(f.plot.y + f.plot.h + 28) << "\" text-anchor=\"end\">" << axisNames[panel.h]
                                  << " [mm]</text>";
  w << "<text transform=\"translate(";
  w.num(box.x + 12) << " ";
  w.num(f.plot.y + f.plot.h / 2) << ") rotate(-90)\" text-anchor=\"middle\">" << axisNames[panel.v]
                                 << " [mm]</text></g></g>";
}

double markHalf(const Style& style) {
  return std::clamp(style.markSize * 0.75, 1.5, 10.0);
}

// A marker centred on (x, y): Cross a diagonal cross, Plus an upright one, Box a square,
// anything else a disc; a ring is the hollow circle drawn around a coinciding point.
void marker(Writer& w, const Style& style, double x, double y, std::string_view inner,
            bool ownColour, const Colour& colour, bool ring = false) {
  const double s = markHalf(style);
  const auto colourAttr = [&](const char* what) {
    if (ownColour) {
      w << " " << what << "=\"";
      w.colour(colour) << "\"";
    }
  };
  if (ring) {
    w << "<circle cx=\"";
    w.num(x) << "\" cy=\"";
    w.num(y) << "\" r=\"";
    w.num(s * 1.7) << "\"";
    colourAttr("stroke");
    w << ">" << inner << "</circle>";
  } else if (sameWord(style.markName, "Cross")) {
    const double d = s * 0.85;
    w << "<path d=\"M";
    w.num(x - d) << " ";
    w.num(y - d) << "l";
    w.num(2 * d) << " ";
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

// The <title> elements of a collection's objects, made once for all panels: per primitive
// one for a line or an outline, or one per point. Detector outlines get none: they are the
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
    if (!pointLike(primitive.style)) {
      titles.back().push_back(title(primitive, nullptr));
    } else {
      for (const Point& point : primitive.points) titles.back().push_back(title(primitive, &point));
    }
  }
  return titles;
}

struct Vec {
  double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec unit(const Vec& a) {
  const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return n > 0 ? Vec{a.x / n, a.y / n, a.z / n} : Vec{0, 0, 0};
}

// Path data of the outline shapes in one projection.
class Outline {
 public:
  Outline(Writer& w, const Frame& f, int h, int v) : w_(w), f_(f), h_(h), v_(v) {}

  void to(const Vec& p, bool move) {
    const double c[3] = {p.x, p.y, p.z};
    w_ << (move ? "M" : "L");
    w_.num(f_.px(c[h_])) << " ";
    w_.num(f_.py(c[v_]));
  }
  void to(const Point& p, bool move) { to(Vec{p.x, p.y, p.z}, move); }
  void close() { w_ << "Z"; }

  void polygon(const std::vector<Point>& points, std::size_t from, std::size_t to_) {
    for (std::size_t i = from; i < to_; ++i) to(points[i], i == from);
    if (to_ - from > 2) close();
  }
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
    if (axis.x == 0 && axis.y == 0 && axis.z == 0) axis = {0, 0, 1};
    const Vec other = std::fabs(axis.x) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0};
    const Vec u = unit(cross(axis, other)), v = unit(cross(axis, u));
    const auto around = [&](const Vec& c, double r, double t) {
      const double cu = r * std::cos(t), sv = r * std::sin(t);
      return Vec{c.x + cu * u.x + sv * v.x, c.y + cu * u.y + sv * v.y, c.z + cu * u.z + sv * v.z};
    };
    constexpr int steps = 36;
    constexpr double pi = 3.14159265358979323846;
    for (const auto& [c, r] : {std::pair<Vec, double>{p, r1}, std::pair<Vec, double>{q, r2}}) {
      for (int i = 0; i < steps; ++i) to(around(c, r, 2 * pi * i / steps), i == 0);
      close();
    }
    for (int k = 0; k < 4; ++k) {
      to(around(p, r1, pi / 2 * k), true);
      to(around(q, r2, pi / 2 * k), false);
    }
  }

 private:
  Writer& w_;
  const Frame& f_;
  int h_, v_;
};

bool allDrawable(const std::vector<Point>& points) {
  return std::all_of(points.begin(), points.end(), [](const Point& p) { return drawable(p); });
}

// Whether (h, v) lies within the frame, or within pad mm of it.
bool nearFrame(const Frame& f, double h, double v, double pad) {
  const double slack = pad + 12 / f.scale;  // a marker's reach
  return h >= f.hMin - slack && h <= f.hMax + slack && v >= f.vMin - slack && v <= f.vMax + slack;
}

// A line or outline wholly beyond the panel's frame is not written at all.
bool outsideFrame(const Primitive& primitive, const Frame& f, int h, int v) {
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
  const std::size_t least = style.drawAs == DrawAs::Prism ? 4 : 2;
  if (points.size() < least || !allDrawable(points)) return false;
  return style.drawAs != DrawAs::Cylinder ||
         (std::fabs(style.radius1) < maxCoordinate && std::fabs(style.radius2) < maxCoordinate);
}

// How one collection is drawn in one panel.
struct Mode {
  bool ring = false;
  bool dashed = false;
  const ZRange* range = nullptr;  // only what lies within it
};

// One collection in one panel; nothing at all when none of it is in the panel.
void drawCollection(Writer& w, const Collection& collection, const Titles* titles, const Frame& f,
                    const Panel& panel, const Mode& mode) {
  if (collection.primitives.empty()) return;
  const std::size_t start = w.out.size();
  bool any = false;
  const Style& style = collection.style;
  const Colour& groupColour = style.colour();
  const bool lines = !pointLike(style);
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
  if (collection.detector) w << " opacity=\"0.45\"";
  w << ">";
  const auto titleOf = [&](std::size_t primitive, std::size_t k) -> std::string_view {
    return titles && primitive < titles->size() && k < (*titles)[primitive].size()
               ? std::string_view((*titles)[primitive][k])
               : std::string_view();
  };
  const auto inView = [&](const Point& p) {
    return drawable(p) && (!mode.range || mode.range->holds(p));
  };
  const auto px = [&](const Point& p) { return f.px(coordinate(p, panel.h)); };
  const auto py = [&](const Point& p) { return f.py(coordinate(p, panel.v)); };
  for (std::size_t index = 0; index < collection.primitives.size(); ++index) {
    const Primitive& primitive = collection.primitives[index];
    const Colour& colour = primitive.style.colour();
    const bool ownColour = colour != groupColour || pointLike(primitive.style) == lines;
    const auto& points = primitive.points;
    const DrawAs as = primitive.style.drawAs;
    if (!pointLike(primitive.style) && outsideFrame(primitive, f, panel.h, panel.v)) continue;
    if (as == DrawAs::Line) {
      // A run of points in view is one polyline; a point that is not breaks it.
      std::size_t i = 0;
      while (i < points.size()) {
        while (i < points.size() && !inView(points[i])) ++i;
        std::size_t end = i;
        while (end < points.size() && inView(points[end])) ++end;
        if (end == i) break;
        any = true;
        if (end - i == 1) {
          // A line of one point would not show.
          marker(w, Style{}, px(points[i]), py(points[i]), titleOf(index, 0), true, colour);
        } else {
          w << "<polyline points=\"";
          // A point within two pixels of the last one drawn adds nothing to see: a chord of two
          // pixels strays less than a hundredth of a pixel from a helix of 50 px radius.
          double lastX = px(points[i]), lastY = py(points[i]);
          w.num(lastX) << ",";
          w.num(lastY);
          for (std::size_t k = i + 1; k < end; ++k) {
            const double x = px(points[k]), y = py(points[k]);
            if (k + 1 < end && std::fabs(x - lastX) < 2 && std::fabs(y - lastY) < 2) continue;
            w << " ";
            w.num(x) << ",";
            w.num(y);
            lastX = x, lastY = y;
          }
          w << "\"";
          if (ownColour) {
            w << " fill=\"none\" stroke=\"";
            w.colour(colour) << "\"";
          }
          w << ">" << titleOf(index, 0) << "</polyline>";
        }
        i = end;
      }
    } else if (shapeable(primitive)) {
      if (mode.range && std::none_of(points.begin(), points.end(),
                                     [&](const Point& p) { return mode.range->holds(p); }))
        continue;
      const double r1 = primitive.style.radius1, r2 = primitive.style.radius2;
      any = true;
      w << "<path d=\"";
      Outline outline(w, f, panel.h, panel.v);
      if (as == DrawAs::Polygon)
        outline.polygon(points, 0, points.size());
      else if (as == DrawAs::Prism)
        outline.prism(points);
      else
        outline.cylinder(points[0], points[1], std::fabs(r1), std::fabs(r2));
      w << "\"";
      if (ownColour) {
        w << " fill=\"none\" stroke=\"";
        w.colour(colour) << "\"";
      }
      w << ">" << titleOf(index, 0) << "</path>";
    } else {
      for (std::size_t k = 0; k < points.size(); ++k) {
        if (!inView(points[k]) ||
            !nearFrame(f, coordinate(points[k], panel.h), coordinate(points[k], panel.v), 0))
          continue;
        any = true;
        // An outline that cannot be made (too few points) shows its points, in its colour.
        marker(w, primitive.style, px(points[k]), py(points[k]), titleOf(index, k),
               ownColour || lines, colour, mode.ring);
      }
    }
  }
  if (!any) {
    w.out.resize(start);
    return;
  }
  w << "</g>";
}

// The detector behind, then the event's lines, then its points: hollow rings first, then
// the larger marks under the smaller, so that every collection shows where they coincide.
void drawObjects(Writer& w, const Scene& scene, const Analysis& a,
                 const std::vector<Titles>* titles, const Panel& panel, int clip) {
  w << "<clipPath id=\"clip" << std::to_string(clip) << "\">";
  rect(w, panel.frame.plot, "");
  w << "</clipPath>\n<g class=\"objects\" data-projection=\"";
  w.escaped(panel.id) << "\" clip-path=\"url(#clip" << std::to_string(clip) << ")\">\n";
  const auto& all = scene.collections;
  ZRange range{0, 0};
  if (panel.region) range = rangeOf(*panel.region);
  const ZRange* eventRange = panel.region ? &range : nullptr;
  // Along the beam only the detector within the tracker's length is behind the tracker.
  const ZRange* detectorRange = panel.region && panel.h != 2 ? &range : nullptr;
  const auto draw = [&](std::size_t i, const ZRange* r) {
    const Mode mode{a.ring[i] != 0, a.dashed[i] != 0, r};
    drawCollection(w, all[i], titles ? &(*titles)[i] : nullptr, panel.frame, panel, mode);
  };
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].detector) draw(i, detectorRange);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].detector && !pointLike(all[i].style)) draw(i, eventRange);
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].detector && pointLike(all[i].style)) points.push_back(i);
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
  w << "<g class=\"part-labels\" font-size=\"11\" fill=\"" << labelColour
    << "\" text-anchor=\"middle\">";
  double lastRight = -INFINITY;
  for (const Part& part : a.parts) {
    const double mid = part.box.lo[panel.h] / 2 + part.box.hi[panel.h] / 2;
    if (mid < f.hMin || mid > f.hMax) continue;
    const double half = 0.62 * 11 * static_cast<double>(part.label.size()) / 2 + 2;
    const double x = std::clamp(f.px(mid), f.plot.x + half, f.plot.x + f.plot.w - half);
    if (x - half < lastRight) continue;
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
  w << "<g class=\"tracker-labels\" font-size=\"11\" fill=\"" << labelColour << "\" stroke=\""
    << background << "\" stroke-width=\"3\" paint-order=\"stroke\">";
  std::vector<std::pair<double, double>> placed;
  for (const std::size_t k : a.trackers) {
    const ZRange range = rangeOf(a.parts[k]);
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
    const Point& middle = *longest[longest.size() / 2];
    const double x =
        std::clamp(f.px(coordinate(middle, panel.h)) + 6, f.plot.x + 2, f.plot.x + f.plot.w - 30);
    const double y =
        std::clamp(f.py(coordinate(middle, panel.v)) - 6, f.plot.y + 12, f.plot.y + f.plot.h - 3);
    if (std::any_of(placed.begin(), placed.end(), [&](const auto& p) {
          return std::fabs(p.first - x) < 30 && std::fabs(p.second - y) < 14;
        }))
      continue;
    placed.emplace_back(x, y);
    text(w, x, y, a.parts[k].label);
  }
  w << "</g>\n";
}

struct Entry {
  std::string path;   // data-path
  std::string label;  // as listed
  const Style* style;
  bool ring, dashed;
  std::size_t objects = 0, points = 0, hidden = 0;
};

std::vector<Entry> legendEntries(const Scene& scene, const Analysis& a) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < scene.collections.size(); ++i) {
    const Collection& c = scene.collections[i];
    const std::size_t objects = objectCount(c);
    if (c.detector || objects == 0) continue;
    entries.push_back(Entry{c.path, c.path, &c.style, a.ring[i] != 0, a.dashed[i] != 0, objects,
                            c.pointCount(), c.hiddenCount});
  }
  return entries;
}

// More collections than rows: one row per top-level type.
// The depth at which the event's type paths part: 0 for our files' top types, 1 under a
// single "Event Data" holding everything.
int groupDepth(const Scene& scene) {
  for (int depth = 0; depth < 3; ++depth) {
    std::string_view first;
    bool seen = false, deeper = false;
    for (const Collection& c : scene.collections) {
      if (c.detector || objectCount(c) == 0) continue;
      const std::string_view head = pathHead(c.path, depth);
      deeper = deeper || c.depth > depth;
      if (!seen) first = head, seen = true;
      if (head != first) return depth;
    }
    if (!deeper) return depth;
  }
  return 3;
}

std::vector<Entry> grouped(const std::vector<Entry>& entries, int depth) {
  std::vector<Entry> groups;
  std::vector<std::size_t> members;
  for (const Entry& e : entries) {
    const std::string top(pathHead(e.path, depth));
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const Entry& x) { return x.path == top; });
    if (g == groups.end()) {
      groups.push_back(Entry{top, top, e.style, e.ring, e.dashed, 0, 0, 0});
      members.push_back(0);
      g = groups.end() - 1;
    }
    g->objects += e.objects, g->points += e.points, g->hidden += e.hidden;
    ++members[static_cast<std::size_t>(g - groups.begin())];
  }
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (members[i] > 1) groups[i].label += " (" + std::to_string(members[i]) + " collections)";
  return groups;
}

void legendSwatch(Writer& w, const Entry& e, double x, double y) {
  const Style& style = *e.style;
  if (!pointLike(style)) {
    w << "<path d=\"M";
    w.num(x) << " ";
    w.num(y) << "h18\" stroke=\"";
    w.colour(style.colour()) << "\" stroke-width=\"2\"";
    if (e.dashed) w << " stroke-dasharray=\"7 4\"";
    w << "/>";
  } else {
    w << "<g fill=\"" << (e.ring ? "none" : "");
    if (!e.ring) w.colour(style.colour());
    w << "\" stroke=\"";
    w.colour(style.colour()) << "\" stroke-width=\"1.5\">";
    marker(w, style, x + 9, y, "", false, style.colour(), e.ring);
    w << "</g>";
  }
}

std::string entryText(const Entry& e) {
  std::string line = e.label + "  " + std::to_string(e.objects);
  if (e.points != e.objects) line += " (" + std::to_string(e.points) + " points)";
  if (e.hidden) line += ", " + std::to_string(e.hidden) + " hidden";
  return line;
}

constexpr double rowHeight = 20, footHeight = 18;

struct LegendPlan {
  Rect box;
  std::size_t columns, rows;
};

// The legend and, below it, the detector's entry, the hidden count and the notes.
void drawLegend(Writer& w, const Scene& scene, const std::vector<Entry>& all,
                const LegendPlan& plan, const std::vector<std::string>& foot,
                const std::vector<std::string>& notes, std::size_t skipped) {
  const Rect& box = plan.box;
  const std::size_t capacity = plan.columns * plan.rows;
  std::vector<Entry> entries = all.size() > capacity ? grouped(all, groupDepth(scene)) : all;
  std::size_t more = 0;
  if (entries.size() > capacity) {
    const std::size_t shown = capacity > 0 ? capacity - 1 : 0;
    more = entries.size() - shown;
    entries.resize(shown);
  }
  const double columnWidth = box.w / static_cast<double>(std::max<std::size_t>(plan.columns, 1));
  w << "<g class=\"legend\" font-size=\"12\" fill=\"" << textColour << "\">";
  text(w, box.x, box.y + 14, all.empty() ? "No event objects" : "Event collections (objects)",
       " font-weight=\"bold\"");
  const double top = box.y + 36;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const double x = box.x + columnWidth * static_cast<double>(i / plan.rows);
    const double y = top + rowHeight * static_cast<double>(i % plan.rows);
    w << "<g class=\"legend-entry\" data-path=\"";
    w.escaped(e.path) << "\" data-objects=\"" << std::to_string(e.objects) << "\" data-points=\""
                      << std::to_string(e.points) << "\">";
    legendSwatch(w, e, x, y - 4);
    text(w, x + 26, y, fitted(entryText(e), columnWidth - 34, 12));
    w << "</g>";
  }
  if (more) {
    const std::size_t i = entries.size();
    text(w, box.x + columnWidth * static_cast<double>(i / plan.rows) + 26,
         top + rowHeight * static_cast<double>(i % plan.rows),
         "\u2026 " + std::to_string(more) + " more, drawn but not listed");
  }
  double y = box.y + box.h - 10 - footHeight * static_cast<double>(foot.size() + notes.size() - 1);
  const auto detector =
      std::find_if(scene.collections.begin(), scene.collections.end(),
                   [](const Collection& c) { return c.detector && !c.primitives.empty(); });
  for (const std::string& line : foot) {
    if (&line == &foot.front() && detector != scene.collections.end()) {
      w << "<g opacity=\"0.45\"><path d=\"M";
      w.num(box.x) << " ";
      w.num(y - 4) << "h18\" stroke=\"";
      w.colour(detector->style.colour()) << "\" stroke-width=\"2\"/></g>";
      text(w, box.x + 26, y, fitted(line, box.w - 26, 12),
           (std::string(" fill=\"") + axisColour + "\"").c_str());
    } else {
      text(w, box.x, y, fitted(line, box.w, 12),
           (std::string(" fill=\"") + axisColour + "\"").c_str());
    }
    y += footHeight;
  }
  w << "</g>\n<g id=\"notes\" data-skipped-points=\"" << std::to_string(skipped)
    << "\" font-size=\"12\" fill=\"" << noteColour << "\">";
  for (const std::string& note : notes) {
    text(w, box.x, y, fitted(note, box.w, 12));
    y += footHeight;
  }
  w << "</g>\n";
}

// What cannot be drawn, one line per kind.
std::vector<std::string> notesOf(const Scene& scene, std::size_t& skipped) {
  std::vector<std::string> notes;
  std::size_t notFinite = 0, tooFar = 0;
  std::map<std::string, std::vector<std::string>> otherDrawAs;
  for (const Collection& collection : scene.collections)
    for (const Primitive& primitive : collection.primitives) {
      if (primitive.style.drawAs == DrawAs::Other) {
        auto& paths = otherDrawAs[primitive.style.drawAsName];
        if (paths.empty() || paths.back() != collection.path) paths.push_back(collection.path);
      }
      for (const Point& point : primitive.points) {
        const Fault fault = faultOf(point);
        notFinite += fault == Fault::NotFinite;
        tooFar += fault == Fault::TooFar;
      }
    }
  skipped = notFinite + tooFar;
  if (skipped > 0) {
    std::string note =
        std::to_string(skipped) + (skipped == 1 ? " point" : " points") + " not drawn:";
    if (notFinite)
      note += " " + std::to_string(notFinite) + " with a coordinate that is not finite";
    if (notFinite && tooFar) note += ",";
    if (tooFar) note += " " + std::to_string(tooFar) + " beyond 1e9 mm";
    notes.push_back(note);
  }
  for (const auto& [word, paths] : otherDrawAs) {
    if (paths.size() == 1) {
      notes.push_back(paths[0] + ": DrawAs \"" + word + "\" is drawn as points");
      continue;
    }
    std::string note = "DrawAs \"" + word + "\" is drawn as points in " +
                       std::to_string(paths.size()) + " collections: " + paths[0];
    for (std::size_t i = 1; i < paths.size() && i < 4; ++i) note += ", " + paths[i];
    if (paths.size() > 4) note += ", \u2026";
    notes.push_back(note);
  }
  return notes;
}

std::string hiddenLine(std::size_t hidden) {
  return std::to_string(hidden) + (hidden == 1 ? " object" : " objects") +
         " hidden by Visibility, neither drawn nor framed";
}

const char* const sideTitles[] = {"z-x, seen from above (+y)", "z-y, seen from the side (\u2212x)"};
constexpr const char* xyTitle = "x-y, seen from downstream (beam towards you)";

std::string mm(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

// A side view's height: what its width holds of the data at one scale, within bounds.
double sideHeight(const Span& s, double width, const PanelLook& look, double lo, double hi) {
  const double plotW = width - look.padLeft - look.padRight;
  const double need = plotW * (s.vHi - s.vLo) / (s.hHi - s.hLo);
  return std::clamp(need + look.padTop + look.padBottom, lo, hi);
}

constexpr double minimumSpan = 50;  // mm: a lone point is not blown up without end

Panel makePanel(const Scene& scene, const Analysis& a, std::string id, std::string title, int h,
                int v, const Part* region, Rect box, const PanelLook& look) {
  Panel p{std::move(id), std::move(title), h, v, box, region, {}};
  p.frame = fit(padded(eventSpan(scene, a, h, v, region), minimumSpan), plotOf(box, look));
  return p;
}

void header(Writer& w, double width, double height, const std::string& title) {
  w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  w.num(width) << "\" height=\"";
  w.num(height) << "\" viewBox=\"0 0 ";
  w.num(width) << " ";
  w.num(height) << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n<title>";
  w.escaped(title) << "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"" << background
                   << "\"/>\n";
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SceneSummary::caption() const {
  if (fired.empty() && counts.empty()) return "no event objects";
  std::string text;
  for (const std::string& part : fired) text += (text.empty() ? "" : " ") + part;
  text += text.empty() ? "no detector part fired" : " fired";
  for (std::size_t i = 0; i < counts.size(); ++i)
    text += (i == 0 ? "; " : ", ") + counts[i].first + " " + std::to_string(counts[i].second);
  return text;
}

SceneSummary SvgRenderer::Summarize(const Scene& scene) {
  SceneSummary summary;
  const std::vector<Part> parts = partsOf(scene);
  std::vector<char> fired(parts.size(), 0);
  const int depth = groupDepth(scene);
  for (const Collection& c : scene.collections) {
    summary.hidden += c.hiddenCount;
    const std::size_t objects = objectCount(c);
    if (c.detector || objects == 0) continue;
    const std::string top(pathHead(c.path, depth));
    auto count = std::find_if(summary.counts.begin(), summary.counts.end(),
                              [&](const auto& entry) { return entry.first == top; });
    if (count == summary.counts.end())
      count = summary.counts.insert(summary.counts.end(), {top, 0});
    count->second += objects;
    // A detector part fired when it holds a hit: tracks pass through parts they did not fire.
    for (const Primitive& primitive : c.primitives) {
      if (!pointLike(primitive.style)) continue;
      for (const Point& p : primitive.points)
        for (std::size_t i = 0; i < parts.size(); ++i)
          if (!fired[i] && drawable(p) && parts[i].box.contains(p, 1.0)) fired[i] = 1;
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (fired[i]) summary.fired.push_back(parts[i].label);
  return summary;
}

std::string SvgRenderer::TitleFor(const std::string& path) {
  if (const auto numbers = EventFileName::Parse(path))
    return "Run " + std::to_string(numbers->run) + ", spill " + std::to_string(numbers->spill) +
           ", event " + std::to_string(numbers->event);
  return baseName(path);
}

SvgPicture SvgRenderer::Render(const Scene& scene, const SvgOptions& options) {
  SvgPicture picture;
  std::size_t skipped = 0;
  picture.notes = notesOf(scene, skipped);
  const Analysis a = analyse(scene);
  const SceneSummary summary = Summarize(scene);

  // Layout: the x-y views in the first row (the whole event, then each tracker), the side
  // views of the whole event at full width, then each tracker's side views; the legend beside
  // the x-y views when there is room, else at the bottom.
  const std::size_t nTrackers = a.trackers.size();
  const double width = pageWidth - 2 * margin;
  const double xySize = (width - 2 * gap) / 3;
  std::vector<Panel> panels;
  double y = 54;
  panels.push_back(makePanel(scene, a, "x-y", xyTitle, 0, 1, nullptr,
                             Rect{margin, y, xySize, xySize}, fullLook));
  for (std::size_t k = 0; k < nTrackers; ++k) {
    const Part& part = a.parts[a.trackers[k]];
    panels.push_back(makePanel(
        scene, a, part.label + " x-y",
        part.label + " x-y, z " + mm(part.box.lo[2]) + " to " + mm(part.box.hi[2]) +
            " mm, from downstream",
        0, 1, &part, Rect{margin + (xySize + gap) * static_cast<double>(k + 1), y, xySize, xySize},
        fullLook));
  }
  y += xySize + gap;
  for (int side = 0; side < 2; ++side) {
    const int v = side == 0 ? 0 : 1;
    const double h = sideHeight(padded(eventSpan(scene, a, 2, v, nullptr), minimumSpan), width,
                                fullLook, 150, 400);
    panels.push_back(makePanel(scene, a, side == 0 ? "z-x" : "z-y", sideTitles[side], 2, v, nullptr,
                               Rect{margin, y, width, h}, fullLook));
    y += h + gap;
  }
  const std::size_t overviews = panels.size();
  if (nTrackers > 0) {
    const double w = nTrackers == 2 ? (width - gap) / 2 : width;
    for (int side = 0; side < 2; ++side) {
      const int v = side == 0 ? 0 : 1;
      double h = 150;
      for (std::size_t k = 0; k < nTrackers; ++k)
        h = std::max(
            h, sideHeight(padded(eventSpan(scene, a, 2, v, &a.parts[a.trackers[k]]), minimumSpan),
                          w, fullLook, 150, 330));
      for (std::size_t k = 0; k < nTrackers; ++k) {
        const Part& part = a.parts[a.trackers[k]];
        panels.push_back(makePanel(scene, a, part.label + (side == 0 ? " z-x" : " z-y"),
                                   part.label + " " + sideTitles[side], 2, v, &part,
                                   Rect{margin + (w + gap) * static_cast<double>(k), y, w, h},
                                   fullLook));
      }
      y += h + gap;
    }
  }

  const std::vector<Entry> entries = legendEntries(scene, a);
  std::vector<std::string> foot;
  if (std::any_of(scene.collections.begin(), scene.collections.end(),
                  [](const Collection& c) { return c.detector && !c.primitives.empty(); }))
    foot.push_back("detector outlines (faint)");
  if (summary.hidden) foot.push_back(hiddenLine(summary.hidden));
  const double footLines = static_cast<double>(foot.size() + picture.notes.size());
  LegendPlan plan{};
  if (nTrackers < 2) {
    const double x = margin + (xySize + gap) * static_cast<double>(nTrackers + 1);
    plan.box = Rect{x + 8, 54, pageWidth - margin - x - 8, xySize};
    plan.rows = static_cast<std::size_t>(
        std::max(1.0, std::floor((plan.box.h - 36 - 14 - footHeight * footLines) / rowHeight)));
    // As few columns as hold the entries, so that long names keep their room.
    const std::size_t most = std::max<std::size_t>(1, static_cast<std::size_t>(plan.box.w / 360));
    plan.columns = std::clamp<std::size_t>((entries.size() + plan.rows - 1) / plan.rows, 1, most);
  } else {
    plan.columns = entries.size() > 20 ? 3 : 2;
    plan.rows = std::clamp<std::size_t>((entries.size() + plan.columns - 1) / plan.columns, 1, 10);
    const double h = 36 + rowHeight * static_cast<double>(plan.rows) + footHeight * footLines + 12;
    plan.box = Rect{margin, y, width, h};
    y += h;
  }
  const double pageHeight = std::ceil(y + margin);

  Writer w;
  w.out.reserve(128 * 1024);
  const std::string title = options.title.empty() ? TitleFor(scene.source) : options.title;
  header(w, pageWidth, pageHeight, title);
  const std::string source = baseName(scene.source);
  const double sourceWidth = std::min(360.0, 0.62 * 11 * static_cast<double>(source.size()));
  text(w, margin, 28, fitted(title, width - sourceWidth - 24, 20),
       (std::string(" font-size=\"20\" font-weight=\"bold\" fill=\"") + textColour + "\"").c_str());
  text(w, pageWidth - margin, 28, fitted(source, 360, 11),
       (std::string(" font-size=\"11\" text-anchor=\"end\" fill=\"") + axisColour + "\"").c_str());
  const bool empty = summary.fired.empty() && summary.counts.empty();
  text(w, margin, 46, fitted(summary.caption(), width, 12),
       (std::string(" font-size=\"12\" fill=\"") + (empty ? noteColour : labelColour) + "\"")
           .c_str());
  w << "\n";

  std::vector<Titles> titles;
  titles.reserve(scene.collections.size());
  for (const Collection& c : scene.collections) titles.push_back(titlesOf(c));
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const Panel& panel = panels[i];
    axes(w, panel, fullLook);
    drawObjects(w, scene, a, &titles, panel, static_cast<int>(i));
    if (i < overviews && panel.h == 2) partLabels(w, a, panel);
    if (i == 0) trackerTags(w, scene, a, panel);
  }
  drawLegend(w, scene, entries, plan, foot, picture.notes, skipped);
  w << "</svg>\n";
  picture.svg = std::move(w.out);
  return picture;
}

std::string SvgRenderer::RenderThumbnail(const Scene& scene, const SvgOptions& options) {
  const Analysis a = analyse(scene);
  const SceneSummary summary = Summarize(scene);
  constexpr double width = 400;
  const std::size_t n = std::max<std::size_t>(1, a.trackers.size());
  const double size = n == 2 ? (width - 2 * margin - gap) / 2 : 260;
  std::vector<Panel> panels;
  for (std::size_t k = 0; k < n; ++k) {
    const Rect box{margin + (size + gap) * static_cast<double>(k), 28, size, size};
    if (a.trackers.empty()) {
      panels.push_back(makePanel(scene, a, "x-y", "x-y", 0, 1, nullptr, box, thumbLook));
    } else {
      const Part& part = a.parts[a.trackers[k]];
      panels.push_back(makePanel(scene, a, part.label + " x-y", part.label + " x-y", 0, 1, &part,
                                 box, thumbLook));
    }
  }
  // The caption: what fired, then the counts, wrapped to the width.
  std::vector<std::string> lines;
  if (summary.fired.empty() && summary.counts.empty()) {
    lines.push_back("no event objects");
  } else {
    std::string fired = summary.fired.empty() ? "no detector part fired" : "fired:";
    for (const std::string& part : summary.fired) fired += " " + part;
    lines.push_back(fired);
    std::string line;
    for (const auto& [name, count] : summary.counts) {
      const std::string item = name + " " + std::to_string(count);
      if (!line.empty() && (line.size() + item.size() + 2) * 0.62 * 13 > width - 2 * margin) {
        lines.push_back(line + ",");
        line.clear();
      }
      line += (line.empty() ? "" : ", ") + item;
    }
    if (!line.empty()) lines.push_back(line);
  }
  if (summary.hidden) lines.push_back(std::to_string(summary.hidden) + " hidden");
  if (lines.size() > 4) lines.resize(4);
  const double captionTop = 28 + size + 20;
  const double height = std::ceil(captionTop + 18 * static_cast<double>(lines.size() - 1) + 10);

  Writer w;
  const std::string title = options.title.empty() ? TitleFor(scene.source) : options.title;
  header(w, width, height, title);
  text(w, margin, 19, fitted(title, width - 2 * margin, 14),
       (std::string(" font-size=\"14\" font-weight=\"bold\" fill=\"") + textColour + "\"").c_str());
  w << "\n";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    axes(w, panels[i], thumbLook);
    drawObjects(w, scene, a, nullptr, panels[i], static_cast<int>(i));
  }
  const bool empty = summary.fired.empty() && summary.counts.empty();
  w << "<g class=\"caption\" font-size=\"13\" fill=\"" << (empty ? noteColour : textColour)
    << "\">";
  for (std::size_t i = 0; i < lines.size(); ++i)
    text(w, margin, captionTop + 18 * static_cast<double>(i),
         fitted(lines[i], width - 2 * margin, 13));
  w << "</g>\n</svg>\n";
  return std::move(w.out);
}

}  // namespace Display
