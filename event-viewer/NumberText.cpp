#include "event-viewer/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr int kPrecision = 6;

std::size_t exactText(double value, char* out) {
  return static_cast<std::size_t>(
      std::to_chars(out, out + kNumberTextSize, value, std::chars_format::general, kPrecision).ptr -
      out);
}

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPow10 = 22;

// Inlined where they are used: the quick way's whole cost is a few dozen instructions.
//
// The six significant digits of a scaled value in [99999, 1000000) as an integer of exactly
// six digits, and the decimal exponent `e` of the first digit moved on when they round up to
// a seventh; false next to a rounding midpoint or below six digits.
[[gnu::always_inline]] inline bool roundedSix(double scaled, int e, std::uint32_t& digits,
                                              int& exponent) {
  // Unsigned and 32 bits: the digit arithmetic below is cheapest so.
  const auto whole = static_cast<std::uint32_t>(scaled);  // positive: truncation is the floor
  const double fraction = scaled - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) < 1e-9) return false;
  std::uint32_t r = whole + (fraction > 0.5 ? 1 : 0);
  if (r < 100000) return false;  // below six digits even after rounding: not ours
  if (r >= 1000000) {
    r /= 10;  // 999999.5 and up round to 1000000: one digit more to the left
    ++e;
  }
  digits = r;
  exponent = e;
  return true;
}

// floor(log10(2^binary)) of |value| (> 0): its decimal exponent or one below it.
[[gnu::always_inline]] inline int decimalExponentEstimate(double magnitude) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binary = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  return (binary * 78913) >> 18;
}

// The six significant digits of |value| (> 0) and the decimal exponent of the first, by one
// scaling with an exact power of ten: a single rounding, so the scaled value is within 2^-53
// of the exact one, far below the distance (1e-9) from a rounding midpoint that this path
// insists on. Values whose scaling needs more than an exact power, or that lie that close
// to a midpoint, are left to the caller: false.
[[gnu::always_inline]] inline bool scaledDigits(double magnitude, std::uint32_t& digits,
                                                int& exponent) {
  int e = decimalExponentEstimate(magnitude);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int shift = kPrecision - 1 - e;
    if (shift > kMaxExactPow10 || -shift > kMaxExactPow10) return false;
    const double scaled =
        shift >= 0 ? magnitude * kExactPow10[shift] : magnitude / kExactPow10[-shift];
    // log10 may be one off near a power of ten: the scaled value says so.
    if (scaled < 99999.0) {
      --e;
      continue;
    }
    if (scaled >= 999999.0 + 1.0) {
      ++e;
      continue;
    }
    return roundedSix(scaled, e, digits, exponent);
  }
  return false;
}

// The doubles nearest to 10^-4 ... 10^6. Those below 1 each lie above their power, so that
// for any double m, m >= kDecades[k + 4] exactly when m >= 10^k.
constexpr double kDecades[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// scaledDigits for a magnitude in [1e-4, 999999): its decimal exponent (-4 to 5) is the
// estimate or one more, told by one comparison with a power of ten, so that it scales once.
[[gnu::always_inline]] inline bool fixedRangeDigits(double magnitude, std::uint32_t& digits,
                                                    int& exponent) {
  int e = decimalExponentEstimate(magnitude);  // -5 to 5 here
  e += magnitude >= kDecades[e + 5] ? 1 : 0;
  return roundedSix(magnitude * kExactPow10[kPrecision - 1 - e], e, digits, exponent);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Text is built in a register, character k in bits 8k to 8k+7, and stored whole: pieces
// stored a byte pair at a time and read back as one word stall the load for the stores.
[[gnu::always_inline]] inline std::uint64_t pairBits(std::uint32_t i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint16_t pair = 0;
  std::memcpy(&pair, kPairs + 2 * i, sizeof pair);
  return pair;
#else
  return static_cast<std::uint64_t>(static_cast<unsigned char>(kPairs[2 * i])) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(kPairs[2 * i + 1])) << 8;
#endif
}

[[gnu::always_inline]] inline void storeText(char* at, std::uint64_t text) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  text = __builtin_bswap64(text);
#endif
  std::memcpy(at, &text, sizeof text);
}

// The six digits of `digits` (100000 to 999999) followed by "00". The pairs come by
// multiplication: digits * ceil(2^32 / 10^4) holds the first pair above bit 32 and the rest
// as a binary fraction below it, which each multiplication by 100 moves up by a pair (exact
// for every six-digit value).
[[gnu::always_inline]] inline std::uint64_t sixDigits(std::uint32_t digits) {
  constexpr std::uint64_t low = 0xffffffffu;
  std::uint64_t y = std::uint64_t{digits} * 429497u;
  const std::uint64_t first = pairBits(static_cast<std::uint32_t>(y >> 32));
  y = (y & low) * 100u;
  const std::uint64_t second = pairBits(static_cast<std::uint32_t>(y >> 32));
  y = (y & low) * 100u;
  const std::uint64_t third = pairBits(static_cast<std::uint32_t>(y >> 32));
  return first | second << 16 | third << 32 | std::uint64_t{0x3030} << 48;
}

// Their count without the trailing zeros, found all at once from the bytes that are '0'
// (the first digit never is).
[[gnu::always_inline]] inline int significantDigits(std::uint64_t text) {
  return kPrecision - (__builtin_clzll((text ^ 0x3030303030303030u) << 16) >> 3);
}

// The fixed notation of the digits (their count n) for a decimal exponent from -4 to 5;
// `out` has room for kNumberTextSize characters, so pieces are copied whole.
char* fixedText(const char* digits, int n, int exponent, char* o) {
  if (exponent >= 0) {
    const int whole = exponent + 1;
    if (n <= whole) {
      std::memcpy(o, digits, 8);
      std::memset(o + n, '0', 8);
      return o + whole;
    }
    std::memcpy(o, digits, 8);
    o[whole] = '.';
    std::memcpy(o + whole + 1, digits + whole, 8);
    return o + n + 1;
  }
  std::memcpy(o, "0.00000", 8);
  std::memcpy(o + 1 - exponent, digits, 8);
  return o + 1 - exponent + n;
}

// The shortest round-trip digits of the value rounded to six; false when they end exactly
// on the rounding midpoint, where only the exact value can tell.
bool roundedShortestDigits(double value, char* digits, int& n, int& exponent) {
  char sci[kNumberTextSize];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci + (std::signbit(value) ? 1 : 0);
  n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  if (n <= kPrecision) return true;
  if (n == kPrecision + 1 && digits[kPrecision] == '5') return false;
  const bool up = digits[kPrecision] >= '5';
  n = kPrecision;
  if (!up) return true;
  int i = n - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
  } else {
    digits[0] = '1';
    n = 1;
    ++exponent;
  }
  return true;
}

// The text of n digits (the first not 0, the last not 0 unless it is the only one) and
// the decimal exponent of the first, in the notation "%g" picks.
char* layout(bool negative, const char* digits, int n, int exponent, char* out) {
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
    return std::to_chars(o, out + kNumberTextSize, magnitude).ptr;
  }
  char padded[24];
  std::memcpy(padded, digits, static_cast<std::size_t>(n));
  return fixedText(padded, n, exponent, o);
}

// The fixed notation of the six digits `text` (sixDigits) for a decimal exponent from -4 to
// 5, the trailing zeros still among them.
[[gnu::always_inline]] inline std::size_t fixedDigitsText(bool negative, std::uint64_t text,
                                                          int exponent, char* out) {
  const int count = significantDigits(text);
  char* o = out;
  *o = '-';
  o += negative ? 1 : 0;
  if (exponent < 0) {
    std::memcpy(o, "0.00000", 8);
    storeText(o + 1 - exponent, text);
    return static_cast<std::size_t>(o + 1 - exponent + count - out);
  }
  const int whole = exponent + 1;
  storeText(o, text);
  if (count <= whole) return static_cast<std::size_t>(o + whole - out);
  o[whole] = '.';
  storeText(o + whole + 1, text >> (8 * whole));
  return static_cast<std::size_t>(o + count + 1 - out);
}

// Every other value: the six digits come from one exact scaling (above), or, next to a
// midpoint or at extreme magnitudes, the shortest round-trip digits are rounded to six.
// That gives the same digits as rounding the exact value unless the shortest digits end
// exactly on the rounding midpoint (seven digits, the last a 5): a midpoint between the
// exact value and its shortest digits would itself have been the shorter (or closer)
// choice; and shortest digits of six or fewer are the rounded value itself, as a double's
// spacing is far below a sixth digit. Only the midpoint case, zero, subnormal and
// non-finite values (whose spacing is coarse) take the exact path.
[[gnu::noinline]] std::size_t generalText(double value, char* out) {
  if (!std::isfinite(value) || std::fabs(value) < std::numeric_limits<double>::min())
    return exactText(value, out);

  const bool negative = std::signbit(value);
  char digits[20];
  int n = 0;
  int exponent = 0;
  std::uint32_t scaled = 0;
  if (scaledDigits(std::fabs(value), scaled, exponent)) {
    const std::uint64_t text = sixDigits(scaled);
    if (exponent >= -4 && exponent < kPrecision)
      return fixedDigitsText(negative, text, exponent, out);
    storeText(digits, text);
    n = kPrecision;
  } else if (!roundedShortestDigits(value, digits, n, exponent)) {
    return exactText(value, out);
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  return static_cast<std::size_t>(layout(negative, digits, n, exponent, out) - out);
}

}  // namespace

// Every point coordinate goes through here. The common one, printed in fixed notation,
// takes the quick way without the stack frame of the general one.
std::size_t numberText(double value, char* out) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 999999.0) {  // NaN is neither
    std::uint32_t scaled = 0;
    int exponent = 0;
    if (fixedRangeDigits(magnitude, scaled, exponent) && exponent >= -4 && exponent < kPrecision)
      return fixedDigitsText(std::signbit(value), sixDigits(scaled), exponent, out);
  }
  return generalText(value, out);
}
