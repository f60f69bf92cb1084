#ifndef TAVO_DISPLAY_SVGDRAWING_H
#define TAVO_DISPLAY_SVGDRAWING_H

// The pieces the SVG pictures are made of, shared by the renderer's files: the panels' layout
// (SvgLayout.cpp), the marks and shapes of the objects (SvgMarks.cpp) and the legend and notes
// (SvgLegend.cpp). Not for use outside the renderer.

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "display/Scene.h"
#include "display/SvgRenderer.h"

namespace Display::Svg {

inline constexpr double kPageWidth = 1200;
inline constexpr double kMargin = 12, kGap = 10;

inline constexpr const char* kBackground = "#0d1117";
inline constexpr const char* kPanelFill = "#161b22";
inline constexpr const char* kAxisColour = "#8b949e";
inline constexpr const char* kTextColour = "#e6edf3";
inline constexpr const char* kNoteColour = "#f0b429";
inline constexpr const char* kLabelColour = "#c9d1d9";

inline constexpr double kRowHeight = 20, kFootHeight = 18;

struct Rect {
  double x, y, w, h;
};

inline double coordinate(const Point& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

enum class Fault { None, NotFinite, TooFar };

inline Fault faultOf(const Point& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return Fault::NotFinite;
  const double limit = SvgRenderer::kMaxCoordinate;
  if (std::fabs(p.x) > limit || std::fabs(p.y) > limit || std::fabs(p.z) > limit)
    return Fault::TooFar;
  return Fault::None;
}

inline bool drawable(const Point& p) {
  return faultOf(p) == Fault::None;
}

bool sameWord(std::string_view a, std::string_view b);
bool containsWord(std::string_view text, std::string_view word);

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

void addPrimitive(Box& box, const Primitive& primitive);

// A named piece of the detector, as the geometry's types divide it.
struct Part {
  std::string label;   // "TOF0", "TKU"
  std::string prefix;  // its type path; its collections are this one and those below it
  Box box;
  bool tracker = false;
};

// The first depth + 1 names of a path.
std::string_view pathHead(std::string_view path, int depth);
std::vector<Part> partsOf(const Scene& scene);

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

// The shortest text that reads back as the same number.
std::string general(double value);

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
std::size_t objectCount(const Collection& c);

inline bool pointLike(const Style& style) {
  return !style.outlined() && style.drawAs != DrawAs::Line;
}

Analysis analyse(const Scene& scene);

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

// The span padded by a twentieth on each side, never narrower than minimum mm.
Span padded(Span s, double minimum);
Frame fit(const Span& s, const Rect& plot);

// The z range a tracker panel shows.
struct ZRange {
  double lo, hi;
  bool holds(const Point& p) const { return p.z >= lo && p.z <= hi; }
};

ZRange rangeOf(const Part& part);
// What a panel is framed on: the visible event, or what of it lies within a tracker's length.
Span eventSpan(const Scene& scene, const Analysis& a, int h, int v, const Part* region);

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
inline constexpr PanelLook kFullLook{58, 14, 22, 34, true, 12};
inline constexpr PanelLook kThumbLook{6, 6, 20, 6, false, 13};

Rect plotOf(const Rect& box, const PanelLook& look);
// Text never runs past its room: cut with an ellipsis at about the width DejaVu Sans takes.
std::string fitted(std::string_view text, double widthPx, double fontPx);
void text(Writer& w, double x, double y, std::string_view content, const char* extra = "");
void rect(Writer& w, const Rect& r, const char* extra);
void axes(Writer& w, const Panel& panel, const PanelLook& look);

double markHalf(const Style& style);
void marker(Writer& w, const Style& style, double x, double y, std::string_view inner,
            bool ownColour, const Colour& colour, bool ring = false);

// The <title> elements of a collection's objects, per primitive.
using Titles = std::vector<std::vector<std::string>>;
Titles titlesOf(const Collection& collection);

void drawObjects(Writer& w, const Scene& scene, const Analysis& a,
                 const std::vector<Titles>* titles, const Panel& panel, int clip);
void partLabels(Writer& w, const Analysis& a, const Panel& panel);
void trackerTags(Writer& w, const Scene& scene, const Analysis& a, const Panel& panel);

struct Entry {
  std::string path;   // data-path
  std::string label;  // as listed
  const Style* style;
  bool ring, dashed;
  std::size_t objects = 0, points = 0, hidden = 0;
};

std::vector<Entry> legendEntries(const Scene& scene, const Analysis& a);
// The depth at which the event's type paths part.
int groupDepth(const Scene& scene);

struct LegendPlan {
  Rect box;
  std::size_t columns, rows;
};

void drawLegend(Writer& w, const Scene& scene, const std::vector<Entry>& all,
                const LegendPlan& plan, const std::vector<std::string>& foot,
                const std::vector<std::string>& notes, std::size_t skipped);
// What cannot be drawn, one line per kind.
std::vector<std::string> notesOf(const Scene& scene, std::size_t& skipped);
std::string hiddenLine(std::size_t hidden);

}  // namespace Display::Svg

#endif
