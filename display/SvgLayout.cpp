#include "display/SvgDrawing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <utility>

namespace Display::Svg {

namespace {

const char* const kAxisNames[] = {"x", "y", "z"};

}  // namespace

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

// A cylinder's radii reach beyond its axis points: the box takes the larger one all round.
void addPrimitive(Box& box, const Primitive& primitive) {
  const double pad =
      primitive.style.drawAs == DrawAs::Cylinder
          ? std::max(std::fabs(primitive.style.radius1), std::fabs(primitive.style.radius2))
          : 0.0;
  const double limit = std::isfinite(pad) && pad < kMaxCoordinate ? pad : 0.0;
  for (const Point& p : primitive.points)
    if (drawable(p)) box.add(p.x, p.y, p.z, limit);
}

namespace {

std::string partLabel(std::string_view name) {
  if (name == "Tracker0" || containsWord(name, "TKU")) return "TKU";
  if (name == "Tracker1" || containsWord(name, "TKD")) return "TKD";
  return std::string(name);
}

}  // namespace

// The first depth + 1 names of a path.
std::string_view pathHead(std::string_view path, int depth) {
  int slashes = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '/' && slashes++ == depth) return path.substr(0, i);
  return path;
}

namespace {

std::string_view lastName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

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

// The shortest text that reads back as the same number: a value the file gave as "82.3267"
// is shown as 82.3267.
std::string general(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

namespace {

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

}  // namespace

// A primitive without points shows nothing: an empty track is no object of the picture.
std::size_t objectCount(const Collection& c) {
  return static_cast<std::size_t>(
      std::count_if(c.primitives.begin(), c.primitives.end(),
                    [](const Primitive& p) { return !p.points.empty(); }));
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

namespace {

Span spanOf(const Box& box, int h, int v) {
  Span s;
  if (!box.empty()) s = Span{box.lo[h], box.hi[h], box.lo[v], box.hi[v]};
  return s;
}

}  // namespace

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

void text(Writer& w, double x, double y, std::string_view content, const char* extra) {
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
  w.num(box.h) << "\" rx=\"4\" fill=\"" << kPanelFill << "\"/>";
  w << "<text x=\"";
  w.num(box.x + 8) << "\" y=\"";
  w.num(box.y + look.titleSize + 3) << "\" fill=\"" << kTextColour << "\" font-size=\"";
  w.num(look.titleSize) << "\">";
  w.escaped(fitted(panel.title, box.w - 16, look.titleSize)) << "</text>";
  w << "<rect x=\"";
  w.num(f.plot.x) << "\" y=\"";
  w.num(f.plot.y) << "\" width=\"";
  w.num(f.plot.w) << "\" height=\"";
  w.num(f.plot.h) << "\" fill=\"none\" stroke=\"" << kAxisColour << "\" stroke-width=\"0.6\"/>";
  if (!look.ticks) {
    w << "</g>";
    return;
  }
  // Ticks: about one per 90 px across and one per 30 px up, at 1, 2, 5 times a power of ten.
  Writer labels;
  w << "<path stroke=\"" << kAxisColour << "\" stroke-width=\"0.6\" d=\"";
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
  w << "\"/><g fill=\"" << kAxisColour << "\" font-size=\"10\">" << labels.out;
  w << "<text x=\"";
  w.num(f.plot.x + f.plot.w) << "\" y=\"";
  w.num(f.plot.y + f.plot.h + 28) << "\" text-anchor=\"end\">" << kAxisNames[panel.h]
                                  << " [mm]</text>";
  w << "<text transform=\"translate(";
  w.num(box.x + 12) << " ";
  w.num(f.plot.y + f.plot.h / 2) << ") rotate(-90)\" text-anchor=\"middle\">" << kAxisNames[panel.v]
                                 << " [mm]</text></g></g>";
}

}  // namespace Display::Svg
