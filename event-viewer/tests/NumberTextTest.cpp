/*
 * Checks that numberText writes a double just as printf's %.6g does. Two helpers turn a value into
 * a string, one by each route, and the tests compare the results on chosen edge values and then on
 * random ones. NaN alone is checked against a literal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "event-viewer/NumberText.h"

namespace {

std::string viaNumberText(double v) {
  char buf[kNumberTextSize];
  return std::string(buf, numberText(v, buf));
}

std::string viaPrintf(double v) {
  // Ample room: %.6g needs at most 13 characters for a double, as in -1.79769e+308, so nothing is
  // cut off.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

TEST(NumberText, MatchesTheDefaultStreamFormatting) {
  const double inf = std::numeric_limits<double>::infinity();
  // Many of these sit where the notation changes: 0.0001 stays fixed but 0.00001 becomes 1e-05,
  // and 999999.4 gives 999999 while 999999.5 rounds up to 1e+06.
  const double cases[] = {0.0,
                          -0.0,
                          2.0,
                          123.4567,
                          0.0001,
                          0.00001,
                          1e7,
                          1.5,
                          -2.0,
                          100.0,
                          5673390.0,
                          999999.5,
                          9999995.0,
                          999999.4,
                          0.000099999995,
                          1.234565,
                          1.2345650000000001,
                          2.5e-5,
                          123456.5,
                          1234565.0,
                          0.3,
                          1.0 / 3.0,
                          -1e-300,
                          1e300,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          inf,
                          -inf,
                          15105.123456789,
                          -0.0000123456789,
                          1e5,
                          1e6,
                          999999.0,
                          9.999995,
                          9.9999951};
  for (const double v : cases) EXPECT_EQ(viaNumberText(v), viaPrintf(v)) << v;
  EXPECT_EQ(viaNumberText(std::nan("")), "nan");
}

TEST(NumberText, MatchesOnRandomValuesOfEveryMagnitude) {
  std::mt19937_64 random(20261220);
  // Taken as the bits of a double, these spread the exponents evenly; a uniform real range would
  // hardly yield a tiny value.
  std::uniform_int_distribution<unsigned long long> bits;
  std::uniform_real_distribution<double> coordinate(-25000.0, 25000.0);
  std::uniform_int_distribution<int> digits(1, 8);
  for (int i = 0; i < 400000; ++i) {
    double v;
    const unsigned long long b = bits(random);
    std::memcpy(&v, &b, sizeof v);
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(viaNumberText(v), viaPrintf(v)) << v;
    const double c = coordinate(random);
    ASSERT_EQ(viaNumberText(c), viaPrintf(c)) << c;
    // Decimal values with few digits sit on or near the rounding midpoints.
    const double scale = std::pow(10.0, digits(random));
    // With three digits, 1234.5654 becomes 1234.565, whose seventh digit is a 5: six digits must
    // then round by the exact binary value.
    const double d = std::round(c * scale) / scale;
    ASSERT_EQ(viaNumberText(d), viaPrintf(d)) << d;
  }
}

}  // namespace
