#include "display/PhoenixEventWriter.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "display/JsonText.h"
#include "display/ObjGeometryWriter.h"

namespace Display {

namespace {

using JsonText::appendNumber;
using JsonText::appendString;

void appendPosition(std::string& out, const Point& p) {
  out += '[';
  appendNumber(out, p.x);
  out += ',';
  appendNumber(out, p.y);
  out += ',';
  appendNumber(out, p.z);
  out += ']';
}

// The keys the display itself reads from an object; an attribute of the same name would
// change how the object is drawn, so it is written under another name.
bool isDrawingKey(std::string_view name) {
  return name == "pos" || name == "color" || name == "type" || name == "linewidth" ||
         name == "uuid" || name == "dparams";
}

// One value of an object: the attribute's name (with "HepRep " before it when it is renamed)
// and its text.
struct Value {
  std::string_view name;
  bool renamed;
  std::string_view text;
};

// The values of an object, each key once: a lower level (a point below its primitive) and a
// later value win, in the order the keys are first seen; JSON objects keep one value a key.
// `first` comes before them all (and may be set again by them). `values` is scratch space
// kept by the caller, so that an object costs no allocation.
void appendAttributes(std::string& out, std::vector<Value>& values, const Value* first,
                      const std::vector<Attribute>& upper,
                      const std::vector<Attribute>* lower = nullptr) {
  values.clear();
  if (first) values.push_back(*first);
  for (const std::vector<Attribute>* level : {&upper, lower}) {
    if (!level) continue;
    for (const Attribute& a : *level) {
      const Value v{a.name, isDrawingKey(a.name), a.value};
      const auto same = std::find_if(values.begin(), values.end(), [&](const Value& w) {
        return w.name == v.name && w.renamed == v.renamed;
      });
      if (same == values.end()) {
        values.push_back(v);
      } else {
        same->text = v.text;
      }
    }
  }
  for (const Value& v : values) {
    out += ',';
    if (v.renamed) {
      appendString(out, "HepRep " + std::string(v.name));
    } else {
      appendString(out, v.name);
    }
    out += ':';
    JsonText::appendValue(out, v.text);
  }
}

// The azimuth of a track's direction, first point to last, which the display's cuts select
// on, as text; empty for a track along the beam or of one point.
std::string azimuth(const std::vector<Point>& points) {
  const double dx = points.back().x - points.front().x;
  const double dy = points.back().y - points.front().y;
  std::string phi;
  if (dx != 0 || dy != 0) JsonText::appendNumber(phi, std::atan2(dy, dx));
  return phi;
}

// Lines and outlined shapes are drawn with lines; the rest as points, one hit each.
bool isTrack(const Primitive& p) {
  return p.style.outlined();
}

void appendPosition(std::string& out, const std::array<double, 3>& p) {
  appendPosition(out, Point{p[0], p[1], p[2], {}});
}

// A shape's outline as one object of line segments; false when it has none.
bool appendOutline(std::string& out, const Primitive& primitive, const std::string& colour,
                   std::size_t& written, std::vector<Value>& scratch) {
  const std::vector<Segment> outline = ObjGeometryWriter::Outline(primitive);
  if (outline.empty()) return false;
  out += written++ ? ",{\"lines\":\"segments\",\"pos\":[" : "{\"lines\":\"segments\",\"pos\":[";
  for (std::size_t i = 0; i < outline.size(); ++i) {
    if (i) out += ',';
    appendPosition(out, outline[i].a);
    out += ',';
    appendPosition(out, outline[i].b);
  }
  out += "],\"color\":\"";
  out += colour;
  out += '"';
  appendAttributes(out, scratch, nullptr, primitive.attributes);
  out += '}';
  return true;
}

// Appends the collection's objects of one type; returns how many were written.
std::size_t appendObjects(std::string& out, const Collection& c, bool tracks, std::size_t& skipped,
                          std::vector<Value>& scratch) {
  std::size_t written = 0;
  for (const Primitive& primitive : c.primitives) {
    if (isTrack(primitive) != tracks || primitive.points.empty()) continue;
    const std::string colour = PhoenixEventWriter::ColourText(primitive.style.colour());
    if (tracks && primitive.style.drawAs != DrawAs::Line) {
      if (!appendOutline(out, primitive, colour, written, scratch)) ++skipped;
      continue;
    }
    if (tracks) {
      bool drawable = true;
      for (const Point& p : primitive.points) drawable = drawable && isDrawable(p);
      if (!drawable) {
        ++skipped;
        continue;
      }
      out += written++ ? ",{\"pos\":[" : "{\"pos\":[";
      for (std::size_t i = 0; i < primitive.points.size(); ++i) {
        if (i) out += ',';
        appendPosition(out, primitive.points[i]);
      }
      out += "],\"color\":\"";
      out += colour;
      out += '"';
      const std::string phi = azimuth(primitive.points);
      const Value phiValue{"phi", false, phi};
      appendAttributes(out, scratch, phi.empty() ? nullptr : &phiValue, primitive.attributes);
      out += '}';
      continue;
    }
    for (const Point& p : primitive.points) {
      if (!isDrawable(p)) {
        ++skipped;
        continue;
      }
      out += written++ ? ",{\"type\":\"Point\",\"pos\":" : "{\"type\":\"Point\",\"pos\":";
      appendPosition(out, p);
      out += ",\"color\":\"";
      out += colour;
      out += '"';
      appendAttributes(out, scratch, nullptr, primitive.attributes, &p.attributes);
      out += '}';
    }
  }
  return written;
}

bool hasObjects(const Collection& c, bool tracks) {
  if (c.detector) return false;
  for (const Primitive& p : c.primitives) {
    if (isTrack(p) == tracks && !p.points.empty()) return true;
  }
  return false;
}

// "units": {"<type path>": {"<attribute>": "<unit>"}} of the collections written, from their
// attribute definitions' `extra`; left out when no collection has any.
void appendUnits(std::string& out, const Scene& scene) {
  bool any = false;
  for (const Collection& c : scene.collections) {
    if (!hasObjects(c, true) && !hasObjects(c, false)) continue;
    bool first = true;
    for (const AttDef& d : c.attdefs) {
      if (d.extra.empty()) continue;
      if (first) {
        out += any ? "," : ",\"units\":{";
        any = true;
        appendString(out, c.path);
        out += ":{";
      } else {
        out += ',';
      }
      first = false;
      appendString(out, d.name);
      out += ':';
      appendString(out, d.extra);
    }
    if (!first) out += '}';
  }
  if (any) out += '}';
}

}  // namespace

std::string PhoenixEventWriter::ColourText(const Colour& colour) {
  static const char hex[] = "0123456789abcdef";
  std::string text = "0x";
  for (const unsigned v : {colour.r, colour.g, colour.b}) {
    text += hex[(v >> 4) & 0xf];
    text += hex[v & 0xf];
  }
  return text;
}

PhoenixEventCounts PhoenixEventWriter::AppendEvent(const Scene& scene, const EventFileName& numbers,
                                                   std::string& out) {
  PhoenixEventCounts counts;
  std::vector<Value> scratch;
  out += "{\"event number\":";
  JsonText::appendInteger(out, numbers.event);
  out += ",\"run number\":";
  JsonText::appendInteger(out, numbers.run);
  out += ",\"spill number\":";
  JsonText::appendInteger(out, numbers.spill);
  for (const bool tracks : {true, false}) {
    const char* type = tracks ? "Tracks" : "Hits";
    out += ",\"";
    out += type;
    out += "\":{";
    bool first = true;
    for (const Collection& c : scene.collections) {
      if (!hasObjects(c, tracks)) continue;
      if (!first) out += ',';
      first = false;
      appendString(out, c.path);
      out += ":[";
      const std::size_t n = appendObjects(out, c, tracks, counts.skipped, scratch);
      out += ']';
      counts.collections.push_back({type, c.path, n});
    }
    out += '}';
  }
  out += ",\"skipped\":";
  JsonText::appendInteger(out, static_cast<long long>(counts.skipped));
  std::size_t hidden = 0;
  for (const Collection& c : scene.collections) {
    if (!c.detector) hidden += c.hiddenCount;
  }
  out += ",\"hidden\":";
  JsonText::appendInteger(out, static_cast<long long>(hidden));
  appendUnits(out, scene);
  out += '}';
  return counts;
}

}  // namespace Display
