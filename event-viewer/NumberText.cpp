#include "event-viewer/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kPrecision = 6;

std::size_t exactText(double value, char* out) {
  return static_cast<std::size_t>(
      std::to_chars(out, out + kNumberTextSize, value, std::chars_format::general, kPrecision).ptr -
      out);
}

}  // namespace

// Every point coordinate goes through here, so the common case avoids the slow
// fixed-precision conversion: the shortest round-trip digits are rounded to six
// instead. That gives the same digits as rounding the exact value unless the shortest
// digits end exactly on the rounding midpoint (seven digits, the last a 5): a midpoint
// between the exact value and its shortest digits would itself have been the shorter
// (or closer) choice; and shortest digits of six or fewer are the rounded value itself,
// as a double's spacing is far below a sixth digit. Only the midpoint case, zero,
// subnormal and non-finite values (whose spacing is coarse) take the exact path.
std::size_t numberText(double value, char* out) {
  if (!std::isfinite(value) || std::fabs(value) < std::numeric_limits<double>::min())
    return exactText(value, out);

  char sci[kNumberTextSize];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  if (n > kPrecision) {
    if (n == kPrecision + 1 && digits[kPrecision] == '5') return exactText(value, out);
    const bool up = digits[kPrecision] >= '5';
    n = kPrecision;
    if (up) {
      int i = n - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        digits[0] = '1';
        n = 1;
        ++exponent;
      }
    }
  }
  while (n > 1 && digits[n - 1] == '0') --n;

  char* o = out;
  if (negative) *o++ = '-';
  if (exponent < -4 || exponent >= kPrecision) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *o++ = '0';
    o = std::to_chars(o, out + kNumberTextSize, magnitude).ptr;
  } else if (exponent >= 0) {
    const int whole = exponent + 1;
    for (int i = 0; i < whole; ++i) *o++ = i < n ? digits[i] : '0';
    if (n > whole) {
      *o++ = '.';
      std::memcpy(o, digits + whole, static_cast<std::size_t>(n - whole));
      o += n - whole;
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
  }
  return static_cast<std::size_t>(o - out);
}
