/*
 * Turns attribute text into numbers, colours and a drawing style. Name and value views are
 * gathered through setAttr, which keeps one entry per name; styleOf and hidden then look names up
 * in that list and pass the text on to the parsers. A parser reports text it cannot use by
 * returning false, and styleOf then keeps the number or colour the Style already has. The list
 * holds views, so the text behind it must outlive it, while a finished Style owns copies of its
 * strings.
 */
#include "display/HepRepValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace Display::HepRepValues {

namespace {

// Decimal text of at most 15 digits with a power of ten up to 22 converts exactly (both are
// exact doubles, and one multiplication or division rounds once), which is most of what a
// HepRep file holds; anything else goes the general way.
bool parseSimpleDecimal(std::string_view text, double& value) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  // Needs at least one character, since text[0] is read unchecked; parseDouble turns empty text
  // away first.
  const bool negative = text[0] == '-';
  if (negative) ++i;
  std::uint64_t mantissa = 0;
  int digits = 0, exponent = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, any = true) {
    // Leading zeros are not counted as digits: "0.00125" gives mantissa 125, three digits and
    // exponent -5, so the result is 125 / 1e5.
    if (mantissa || text[i] != '0') ++digits;
    mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
    // Stopping at the sixteenth digit keeps the mantissa below 2^53, where a double holds every
    // integer exactly, and far from overflowing 64 bits.
    if (digits > 15) return false;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, any = true) {
      if (mantissa || text[i] != '0') ++digits;
      mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
      --exponent;
      if (digits > 15) return false;
    }
  }
  if (!any) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    int e = 0;
    bool anyExponent = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, anyExponent = true) {
      e = e * 10 + (text[i] - '0');
      // Keeps e from overflowing on a long run of digits. False here only means the general
      // conversion decides.
      if (e > 400) return false;
    }
    if (!anyExponent) return false;
    // Digits after the point have already lowered the exponent: "12.5e3" has mantissa 125 and
    // exponent -1 + 3 = 2, giving 12500.
    exponent += negativeExponent ? -e : e;
  }
  // Text left over, as in "12mm", or a power outside the table goes to the general conversion.
  if (i != text.size() || exponent < -22 || exponent > 22) return false;
  double result = static_cast<double>(mantissa);
  result = exponent < 0 ? result / powers[-exponent] : result * powers[exponent];
  // The sign is applied to the double, not the integer, so that "-0" stays a negative zero.
  value = negative ? -result : result;
  return true;
}

}  // namespace

// Names are compared with exact case. Visibility belongs here too, although hidden reads it and
// styleOf does not.
bool isDrawingAttribute(std::string_view name) {
  static constexpr std::string_view names[] = {"DrawAs",   "Color",    "MarkColor", "LineColor",
                                               "MarkName", "MarkSize", "LineWidth", "Visibility",
                                               "Radius1",  "Radius2"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Replacing in place keeps names unique, so the first match findAttr meets is also the latest
// value set.
void setAttr(AttrList& list, std::string_view name, std::string_view value) {
  for (auto& entry : list) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  list.emplace_back(name, value);
}

std::string_view trim(std::string_view text) {
  // XML's own four white-space characters, whatever the locale. Text made only of them becomes an
  // empty view.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool parseDouble(std::string_view text, double& value) {
  text = trim(text);
  // std::from_chars takes a leading '-' but no '+'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  if (parseSimpleDecimal(text, value)) return true;
  // This also accepts "inf" and "nan", so callers that need a finite number test for it
  // themselves. Text such as "12mm" stores 12 before being refused below, so value means nothing
  // after a false return.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Still a number: let strtod give the infinity or the zero it stands for.
    const std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
    return true;
  }
  return ec == std::errc();
}

namespace {

// "r,g,b" with 0-255 integers, or 0-1 fractions when any component is written with a
// decimal point or an exponent; an optional fourth (alpha) component is ignored.
bool parseColour(std::string_view text, Colour& colour) {
  // One decimal point or exponent switches every component to fractions: "1,0,0.5" becomes
  // 255,0,128, while "1,0,0" stays 1,0,0. The alpha value counts for this as well, so "1,1,1,0.5"
  // is white. Though otherwise ignored, it must still be a finite number.
  double parts[4];
  int count = 0;
  bool fractional = false;
  while (count < 4) {
    const auto comma = text.find(',');
    const std::string_view part = trim(text.substr(0, comma));
    if (part.find_first_of(".eE") != std::string_view::npos) fractional = true;
    if (!parseDouble(part, parts[count]) || !std::isfinite(parts[count])) return false;
    ++count;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // A comma after the fourth component means there is more text than a colour has.
    if (count == 4) return false;
  }
  if (count < 3) return false;
  const auto component = [fractional](double v) {
    const double scaled = fractional ? v * 255.0 : v;
    return static_cast<std::uint8_t>(std::clamp(std::lround(scaled), 0L, 255L));
  };
  colour = Colour{component(parts[0]), component(parts[1]), component(parts[2])};
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Setting bit 0x20 maps ASCII capitals to small letters. It also merges a few signs, such as '['
  // and '{', so one side should be a word of letters only. The size test comes first because
  // std::equal takes its length from a alone.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Null means the name is absent, which differs from a present but empty value. The pointer leads
// into the list and is good only until the list changes.
const std::string_view* findAttr(const AttrList& list, std::string_view name) {
  for (const auto& entry : list)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

}  // namespace

// Drawing values that cannot be understood leave the inherited or default ones in place:
// a picture with a default colour beats no picture.
Style styleOf(const AttrList& attrs) {
  Style style;
  if (const auto* drawAs = findAttr(attrs, "DrawAs")) {
    const std::string_view word = trim(*drawAs);
    style.drawAsName = std::string(word);
    static constexpr std::pair<std::string_view, DrawAs> words[] = {{"Point", DrawAs::Point},
                                                                    {"Line", DrawAs::Line},
                                                                    {"Polygon", DrawAs::Polygon},
                                                                    {"Prism", DrawAs::Prism},
                                                                    {"Cylinder", DrawAs::Cylinder}};
    // A DrawAs that is present but unknown becomes Other; only a missing one keeps the default of
    // Style.
    style.drawAs = DrawAs::Other;
    for (const auto& [known, kind] : words)
      if (equalsIgnoringCase(word, known)) style.drawAs = kind;
  }
  Colour generic;
  bool haveGeneric = false;
  if (const auto* text = findAttr(attrs, "Color")) haveGeneric = parseColour(*text, generic);
  // The general colour goes in first so that the two specific ones can override it. As parseColour
  // writes only on success, Color "0,0,255" with an unreadable LineColor leaves both blue.
  if (haveGeneric) style.markColour = style.lineColour = generic;
  if (const auto* text = findAttr(attrs, "MarkColor")) parseColour(*text, style.markColour);
  if (const auto* text = findAttr(attrs, "LineColor")) parseColour(*text, style.lineColour);
  if (const auto* text = findAttr(attrs, "MarkName")) style.markName = std::string(trim(*text));
  double number = 0.0;
  if (const auto* text = findAttr(attrs, "MarkSize"))
    if (parseDouble(*text, number) && std::isfinite(number) && number > 0) style.markSize = number;
  if (const auto* text = findAttr(attrs, "LineWidth"))
    if (parseDouble(*text, number) && std::isfinite(number) && number > 0) style.lineWidth = number;
  // Unlike sizes and widths, a radius may be zero, which lets a cylinder narrow to a tip.
  for (const auto& [name, radius] :
       {std::pair{"Radius1", &style.radius1}, {"Radius2", &style.radius2}})
    if (const auto* text = findAttr(attrs, name))
      if (parseDouble(*text, number) && std::isfinite(number) && number >= 0 &&
          number <= kMaxCoordinate)
        *radius = number;
  return style;
}

// Anything but these words shows the object, a missing attribute, "no" and "0.0" included.
bool hidden(const AttrList& attrs) {
  const auto* text = findAttr(attrs, "Visibility");
  if (!text) return false;
  const std::string_view word = trim(*text);
  return equalsIgnoringCase(word, "false") || word == "0";
}

}  // namespace Display::HepRepValues
