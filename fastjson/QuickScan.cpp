#include "fastjson/QuickScan.h"

#include <cstdint>

namespace FastJson {

Scan QuickNumber(const char*& p, const char* const end, DecodedNumber& number) {
  const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (!digit()) return Scan::unsure;
  std::uint64_t whole = 0;
  int wholeDigits = 0;
  if (*p == '0') {
    ++p;
  } else {
    for (; digit(); ++p) {
      if (++wholeDigits > 17) return Scan::unsure;
      whole = whole * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  if (p == end || (*p != '.' && *p != 'e' && *p != 'E')) {
    // An integer of at most 17 digits: a signed 64-bit value, as NumberOfText makes it.
    number.type = Json::intValue;
    number.integer = negative ? -static_cast<Json::Int64>(whole) : static_cast<Json::Int64>(whole);
    return Scan::done;
  }
  return QuickReal(p, end, negative, whole, wholeDigits, number);
}

Scan QuickReal(const char*& p, const char* const end, bool negative, std::uint64_t digits,
               int significant, DecodedNumber& number) {
  constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
  // The significant digits (leading zeros aside) as one integer, and the power of ten that
  // places them.
  int power = 0;
  if (*p == '.') {
    ++p;
    if (!digit()) return Scan::unsure;
    for (; digit(); ++p) {
      const unsigned d = static_cast<unsigned>(*p - '0');
      --power;
      if (significant == 0 && d == 0) continue;
      if (++significant <= 17) digits = digits * 10 + d;
    }
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool minus = false;
    if (p != end && (*p == '+' || *p == '-')) minus = *p++ == '-';
    if (!digit()) return Scan::unsure;
    int exponent = 0;
    for (int n = 0; digit(); ++p, ++n) {
      if (n == 2) return Scan::unsure;
      exponent = exponent * 10 + (*p - '0');
    }
    power += minus ? -exponent : exponent;
  }
  // Up to 15 digits and an exact power of ten: one correctly rounded operation on exact
  // operands, which is the correctly rounded value of the text.
  if (significant > 15 || power < -22 || power > 22) return Scan::refused;
  double value = static_cast<double>(digits);
  value = power < 0 ? value / kPow10[-power] : value * kPow10[power];
  number.type = Json::realValue;
  number.real = negative ? -value : value;
  return Scan::done;
}

}  // namespace FastJson
