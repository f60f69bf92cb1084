/*
 * Appends strings and numbers in JSON form to a string the caller owns, keeping no state between
 * calls. Numbers are written by std::to_chars, which ignores the locale, so no decimal comma can
 * appear. appendValue picks the form for a value given as text, falling back on appendString.
 */
#include "display/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Display::JsonText {

void appendString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the pending run before the escape: for a"b this adds a, then the escaped quote, and b
    // follows after the loop.
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
  }
  out.append(text, plain, std::string_view::npos);
  out += '"';
}

void appendNumber(std::string& out, double value) {
  char digits[32];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendInteger(std::string& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

namespace {

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // After a leading zero no further digit is accepted, so "007" fails the length test at the end
  // and is written as a string.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

}  // namespace

void appendValue(std::string& out, std::string_view text) {
  if (isJsonNumber(text)) {
    // 1e999 is a JSON number but no double: it stays text rather than becoming infinity.
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value)) {
      // The text is copied, not reprinted, so "1.50" keeps its last zero.
      out.append(text);
      return;
    }
  }
  appendString(out, text);
}

}  // namespace Display::JsonText
