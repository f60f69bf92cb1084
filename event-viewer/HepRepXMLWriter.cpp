#include "event-viewer/HepRepXMLWriter.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

#include "event-viewer/NumberText.h"

namespace {

const char* const kLayerName = "Layer Inserted by HepRepXMLWriter";

// A null string is taken as empty rather than handed to the stream.
const char* text(const char* s) {
  return s ? s : "";
}

void report(const char* message) {
  std::cout << message << std::endl;
}

// Truncates toward zero; values beyond int saturate and NaN gives 0, which the
// plain conversion would leave undefined.
int colourComponent(double fraction) {
  const double product = fraction * 255.0;
  if (std::isnan(product)) return 0;
  if (product >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (product <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(product);
}

// Six significant digits, general notation, as the stream's default formatting;
// the text lives in the buffer until its next use.
class NumberBuffer {
 public:
  std::string_view of(double value) { return {_text, numberText(value, _text)}; }

 private:
  char _text[kNumberTextSize];
};

}  // namespace

// fileOpen is set here because init leaves it alone; begin runs init again for every document.
HepRepXMLWriter::HepRepXMLWriter() : fileOpen(false) {
  init();
}

void HepRepXMLWriter::init() {
  currentDepth = -1;
  for (int i = 0; i < maxDepth; ++i) {
    typeOpen[i] = false;
    instanceOpen[i] = false;
    typeNameAtDepth[i].clear();
  }
  primitiveOpen = false;
  pointOpen = false;
  _widthKnown = false;
}

// The deepest indentation: 12 types with instances, a primitive and a point.
constexpr std::string_view kSpaces = "                                                    ";
// Ties the literal's length to the widest result of indentWidth, 12 * 4 + 2 + 2 = 52, so that
// substr and addPoint's size bound stay right.
static_assert(kSpaces.size() == 4 * HepRepXMLWriter::maxIndentDepth + 4);

std::size_t HepRepXMLWriter::indentWidth() const {
  // Asked for every line; the types' and instances' part changes only as they open and
  // close, while points open and close on every other line.
  if (!_widthKnown) {
    _width = 0;
    for (int i = 0; i < maxIndentDepth && typeOpen[i]; ++i) _width += instanceOpen[i] ? 4 : 2;
    _widthKnown = true;
  }
  return _width + (primitiveOpen ? 2 : 0) + (pointOpen ? 2 : 0);
}

void HepRepXMLWriter::indent() {
  if (!fileStream.good()) return;
  fileStream.writeFirst(kSpaces, indentWidth());
}

void HepRepXMLWriter::writeLine(std::string_view line) {
  indent();
  fileStream.writeLine(line);
}

void HepRepXMLWriter::open(const char* fileName) {
  if (fileOpen) close();
  fileStream.open(text(fileName));
  if (!fileStream.good()) {
    std::cout << "HepRepXMLWriter:open Unable to write to file " << text(fileName) << std::endl;
    return;
  }
  begin();
}

void HepRepXMLWriter::openInMemory(std::string buffer) {
  if (fileOpen) close();
  fileStream.openInMemory(std::move(buffer));
  if (!fileStream.good()) {
    report("HepRepXMLWriter:openInMemory A document is still being written");
    return;
  }
  begin();
}

// Call close first: until then the document lacks its end tags.
std::string HepRepXMLWriter::takeDocument() {
  return fileStream.takeDocument();
}

// The header must stay exactly three lines, since afterHeader in EventFileJoin.cpp drops that many
// from an event document.
void HepRepXMLWriter::begin() {
  fileStream.writeLine("<?xml version=\"1.0\" ?>");
  fileStream.writeLine(
      "<heprep:heprep xmlns:heprep=\"http://www.slac.stanford.edu/~perl/heprep/\"");
  fileStream.writeLine(
      "  xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\""
      " xsi:schemaLocation=\"HepRep.xsd\">");
  fileOpen = true;
  init();
}

void HepRepXMLWriter::close() {
  // Comes before the root's end tag, inside which the types' own end tags belong.
  endTypes();
  if (!fileStream.good()) {
    report("HepRepXMLWriter:close No file is currently open");
    return;
  }
  fileStream.writeLine("</heprep:heprep>");
  fileStream.close();
  fileOpen = false;
  // Every earlier line was checked by the call after it; only the last one and
  // the close itself would otherwise fail unnoticed.
  if (!fileStream.good()) report("HepRepXMLWriter:close Unable to write to file");
}

void HepRepXMLWriter::addType(const char* name, int depth) {
  if (!fileStream.good()) {
    report("HepRepXMLWriter:addType No file is currently open.");
    return;
  }
  if (depth > maxDepth - 1) depth = maxDepth - 1;
  if (depth < 0) depth = 0;

  while (currentDepth < depth - 1) {
    const int before = currentDepth;
    addType(kLayerName, currentDepth + 1);
    // A stream that failed on the way opens no layer: stop rather than loop for ever.
    if (currentDepth == before) return;
    addInstance();
  }
  while (currentDepth > depth) endType();
  endPrimitive();

  // The same name continues the open type, so repeated calls yield one type
  // element holding several instances.
  if (typeNameAtDepth[depth] == text(name)) return;
  if (typeOpen[depth]) endType();

  typeNameAtDepth[depth] = text(name);
  typeOpen[depth] = true;
  _widthKnown = false;
  indent();
  fileStream.write("<heprep:type version=\"null\" name=\"");
  fileStream.write(text(name));
  fileStream.writeLine("\">");
  currentDepth = depth;
}

void HepRepXMLWriter::endType() {
  if (currentDepth < 0) return;
  endInstance();
  writeLine("</heprep:type>");
  typeOpen[currentDepth] = false;
  _widthKnown = false;
  typeNameAtDepth[currentDepth].clear();
  --currentDepth;
}

void HepRepXMLWriter::endTypes() {
  while (currentDepth >= 0) endType();
}

void HepRepXMLWriter::addInstance() {
  if (!fileStream.good()) {
    report("HepRepXMLWriter:addInstance No file is currently open");
    return;
  }
  if (currentDepth < 0) {
    report("HepRepXMLWriter:addInstance No HepRep Type is currently open");
    return;
  }
  endInstance();
  instanceOpen[currentDepth] = true;
  _widthKnown = false;
  writeLine("<heprep:instance>");
}

void HepRepXMLWriter::endInstance() {
  if (currentDepth < 0) return;
  endPrimitive();
  if (!instanceOpen[currentDepth]) return;
  writeLine("</heprep:instance>");
  instanceOpen[currentDepth] = false;
  _widthKnown = false;
}

void HepRepXMLWriter::addPrimitive() {
  if (!fileStream.good()) {
    report("HepRepXMLWriter:addPrimitive No file is currently open");
    return;
  }
  if (currentDepth < 0 || !instanceOpen[currentDepth]) {
    report("HepRepXMLWriter:addPrimitive No HepRep Instance is currently open");
    return;
  }
  endPrimitive();
  primitiveOpen = true;
  writeLine("<heprep:primitive>");
}

void HepRepXMLWriter::endPrimitive() {
  endPoint();
  if (!primitiveOpen) return;
  writeLine("</heprep:primitive>");
  primitiveOpen = false;
}

void HepRepXMLWriter::addPoint(double x, double y, double z) {
  if (!fileStream.good()) {
    report("HepRepXMLWriter:addPoint No file is currently open");
    return;
  }
  if (!primitiveOpen) {
    report("HepRepXMLWriter:addPoint No HepRep Primitive is currently open");
    return;
  }
  // The writer's busiest lines, put together in place: the same text as the indentation
  // and the pieces written one by one. The point before, still open, ends in the same
  // go, at the same indentation as this one's.
  const bool closing = pointOpen;
  pointOpen = true;
  static constexpr std::string_view end = "</heprep:point>\n", open = "<heprep:point x=\"",
                                    y_ = "\" y=\"", z_ = "\" z=\"", close = "\">";
  constexpr std::size_t longest = 2 * kSpaces.size() + end.size() + open.size() + y_.size() +
                                  z_.size() + close.size() + 3 * kNumberTextSize;
  char* p = fileStream.room(longest);
  if (!p) return;
  const auto put = [&p](std::string_view piece) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  // The indentation copied whole, of a size known here, and then cut to its width: the room
  // holds it.
  const std::size_t width = indentWidth();
  const auto indentation = [&p, width] {
    std::memcpy(p, kSpaces.data(), kSpaces.size());
    p += width;
  };
  if (closing) {
    indentation();
    put(end);
  }
  indentation();
  put(open);
  p += numberText(x, p);
  put(y_);
  p += numberText(y, p);
  put(z_);
  p += numberText(z, p);
  put(close);
  fileStream.endLineAt(p);
}

void HepRepXMLWriter::endPoint() {
  if (!pointOpen) return;
  writeLine("</heprep:point>");
  pointOpen = false;
}

void HepRepXMLWriter::addAttDef(const char* name, const char* desc, const char* type,
                                const char* extra) {
  if (!fileStream.good()) {
    report("HepRepXMLWriter:addAttDef No file is currently open");
    return;
  }
  // Definitions leave the open state alone, so both lines take the indentation of the element
  // around them.
  indent();
  fileStream.write("<heprep:attdef extra=\"");
  fileStream.write(text(extra));
  fileStream.write("\" name=\"");
  fileStream.write(text(name));
  fileStream.write("\" type=\"");
  fileStream.write(text(type));
  fileStream.writeLine("\"");
  indent();
  fileStream.write("  desc=\"");
  fileStream.write(text(desc));
  fileStream.writeLine("\"/>");
}

void HepRepXMLWriter::writeAttValue(const char* name, std::string_view valueText) {
  if (!fileStream.good()) {
    report("HepRepXMLWriter:addAttValue No file is currently open");
    return;
  }
  indent();
  fileStream.write("  <heprep:attvalue showLabel=\"NONE\" name=\"");
  fileStream.write(text(name));
  fileStream.writeLine("\"");
  indent();
  fileStream.write("    value=\"");
  fileStream.write(valueText);
  fileStream.writeLine("\"/>");
}

// Without this overload a string literal would convert to bool and be written as True.
void HepRepXMLWriter::addAttValue(const char* name, const char* value) {
  writeAttValue(name, text(value));
}

void HepRepXMLWriter::addAttValue(const char* name, double value) {
  // The buffer has to outlive the call below, as the view points into it.
  NumberBuffer number;
  writeAttValue(name, number.of(value));
}

void HepRepXMLWriter::addAttValue(const char* name, int value) {
  writeAttValue(name, std::to_string(value));
}

void HepRepXMLWriter::addAttValue(const char* name, bool value) {
  writeAttValue(name, value ? "True" : "False");
}

// 1.0, 0.3, 0.0 becomes 255,76,0, since 76.5 is truncated.
void HepRepXMLWriter::addAttValue(const char* name, double red, double green, double blue) {
  const int r = colourComponent(red);
  const int g = colourComponent(green);
  const int b = colourComponent(blue);
  writeAttValue(name, std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
}
