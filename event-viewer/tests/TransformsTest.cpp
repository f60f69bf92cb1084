/*
 * Pins down the conventions of RotationMatrix and VectorTransform: angles in degrees, elements
 * stored row by row, matrices applied to column vectors, and the inverse of a rotation taken as
 * its transpose. Expected values are mostly compared exactly, and with a tolerance only where
 * rounding adds up over several operations. The printed layouts are compared as whole strings.
 * Misuse ends the process, so those cases run as death tests that check both the exit code and the
 * full error line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event-viewer/RotationMatrix.h"
#include "event-viewer/VectorTransform.h"

namespace {

// cos and sin of 90 and 180 degrees with pi taken as 3.14159265.
const double kCos90 = 1.7948967369654108e-09;
// For so small a remainder the sine is nearly the remainder itself, pi minus 3.14159265, and the
// cosine of 90 degrees is half of it. With a full pi both would be around 1e-16, so exact
// comparison tells the two apart.
const double kSin180 = 3.5897934739308216e-09;

using Elements = std::vector<double>;

Elements elementsOf(const RotationMatrix& m) {
  return Elements(m.elements, m.elements + 9);
}

// A regex matching exactly this one line of standard error.
std::string exactLine(const std::string& text) {
  // A death test accepts a match anywhere in standard error, so the anchors are what rule out
  // additional output before or after the line.
  std::string pattern = "^";
  for (const char ch : text) {
    // Unescaped, the [ERROR] in the messages would be a bracket expression that matches a single
    // letter.
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
    pattern += ch;
  }
  return pattern + "\n$";
}

void expectNear(const Elements& actual, const Elements& expected) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
  // carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-15) << i;
}

const Elements kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
// Not a rotation: nine different values make a swap of rows and columns visible, which the
// symmetric identity would hide.
const Elements kOneToNine{1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(RotationMatrix, AxisRotationsUseTheShortPi) {
  struct Case {
    double angle;
    RotationMatrix::eAxis axis;
    Elements elements;
  };
  // The rows read cos, -sin, 0, then sin, cos, 0 for a turn about z. At angle 0 a negated sine may
  // be -0.0, which still compares equal to 0.
  const Case cases[] = {
      {90, RotationMatrix::zAxis, {kCos90, -1, 0, 1, kCos90, 0, 0, 0, 1}},
      {180, RotationMatrix::xAxis, {1, 0, 0, 0, -1, -kSin180, 0, kSin180, -1}},
      // The sines stand the other way round about y.
      {90, RotationMatrix::yAxis, {kCos90, 0, -1, 0, 1, 0, 1, 0, kCos90}},
      {0, RotationMatrix::yAxis, kIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " about axis " << c.axis);
    EXPECT_EQ(elementsOf(RotationMatrix(c.angle, c.axis)), c.elements);
  }
}

TEST(RotationMatrix, AppliedToVectors) {
  struct Case {
    RotationMatrix matrix;
    Elements in;
    Elements out;
  };
  // Each result is a row times the vector: for {1, 1, 1} the rows sum to 1+2+3=6, 4+5+6=15 and
  // 7+8+9=24. The turn about y takes x to +z, against the right-hand rule that the other two axes
  // follow.
  const Case cases[] = {
      {RotationMatrix(90, RotationMatrix::yAxis), {1, 0, 0}, {kCos90, 0, 1}},  // x to +z
      {RotationMatrix(90, RotationMatrix::zAxis), {1, 0, 0}, {kCos90, 1, 0}},  // x to +y
      {RotationMatrix(90, RotationMatrix::xAxis), {0, 1, 0}, {0, kCos90, 1}},  // y to +z
      {RotationMatrix(), {1, -2, 3}, {0, 0, 0}},
      {RotationMatrix(kOneToNine), {1, 0, 0}, {1, 4, 7}},  // values are rows
      {RotationMatrix(kOneToNine), {1, 1, 1}, {6, 15, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(c.matrix * c.in, c.out);
  }
  // A default matrix is all zeros, not the identity, so it wipes out any finite vector it is
  // applied to.
  EXPECT_EQ(elementsOf(RotationMatrix()), Elements(9, 0.0));
}

TEST(RotationMatrix, TransposeAndProduct) {
  RotationMatrix m(kOneToNine);
  // Transposes in place, so a second call restores the original order.
  m.Transpose();
  EXPECT_EQ(elementsOf(m), (Elements{1, 4, 7, 2, 5, 8, 3, 6, 9}));
  m.Transpose();
  EXPECT_EQ(elementsOf(m), kOneToNine);

  const RotationMatrix a(kOneToNine);
  const RotationMatrix b(Elements{9, 8, 7, 6, 5, 4, 3, 2, 1});
  // Row times column: the first element is 1*9 + 2*6 + 3*3 = 30 here, but 9*1 + 8*4 + 7*7 = 90
  // with the operands swapped, so the order of a product matters.
  EXPECT_EQ(elementsOf(a * b), (Elements{30, 24, 18, 84, 69, 54, 138, 114, 90}));
  EXPECT_EQ(elementsOf(b * a), (Elements{90, 114, 138, 54, 69, 84, 18, 24, 30}));
  EXPECT_EQ(elementsOf(a), kOneToNine);
  EXPECT_EQ(elementsOf(b), (Elements{9, 8, 7, 6, 5, 4, 3, 2, 1}));

  for (const RotationMatrix::eAxis axis :
       {RotationMatrix::xAxis, RotationMatrix::yAxis, RotationMatrix::zAxis}) {
    SCOPED_TRACE(axis);
    const RotationMatrix r(37.5, axis);
    RotationMatrix inverse = r;
    inverse.Transpose();
    // Exact, because negating the angle only flips the signs of the sines. The product below needs
    // a tolerance, as its sums of squares are rounded.
    EXPECT_EQ(elementsOf(inverse), elementsOf(RotationMatrix(-37.5, axis)));
    expectNear(elementsOf(r * inverse), kIdentity);
  }
  // Applied to a vector, the rightmost factor acts first: z, then y, then x.
  const RotationMatrix composite = RotationMatrix(20, RotationMatrix::xAxis) *
                                   RotationMatrix(-65, RotationMatrix::yAxis) *
                                   RotationMatrix(140, RotationMatrix::zAxis);
  RotationMatrix compositeInverse = composite;
  compositeInverse.Transpose();
  expectNear(elementsOf(composite * compositeInverse), kIdentity);
}

TEST(RotationMatrix, PrintFormat) {
  struct Case {
    RotationMatrix matrix;
    std::string text;
  };
  // Each value has three significant digits, is right-aligned in seven columns and is followed by
  // a space. A longer one such as 1.23e+04 is not cut but pushes the rest of its row to the right.
  const Case cases[] = {
      {RotationMatrix(kIdentity),
       "\n"
       "      1       0       0 \n"
       "      0       1       0 \n"
       "      0       0       1 \n"
       "\n"},
      {RotationMatrix(30, RotationMatrix::zAxis),
       "\n"
       "  0.866    -0.5       0 \n"
       "    0.5   0.866       0 \n"
       "      0       0       1 \n"
       "\n"},
      {RotationMatrix(Elements{12345.678, -0.00012, 1e-9, 0, 0, 0, 0, 0, 0}),
       "\n"
       "1.23e+04 -0.00012   1e-09 \n"
       "      0       0       0 \n"
       "      0       0       0 \n"
       "\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    c.matrix.PrintMatrix();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  // The stream's own formatting is left alone.
  testing::internal::CaptureStdout();
  // A precision of three left behind by PrintMatrix would show here as 3.14.
  std::cout << 3.14159265;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "3.14159");
}

TEST(VectorTransform, TranslateAndRotate) {
  VectorTransform v(Elements{1.5, -2, 10});
  // Changes the vector in place: "reg" adds the offsets and "inv" subtracts them. These numbers
  // are exact in binary, so the way back is exact too.
  v.Translate(1, 2, 3, "reg");
  EXPECT_EQ(v.coordinates, (Elements{2.5, 0, 13}));
  v.Translate(1, 2, 3, "inv");
  EXPECT_EQ(v.coordinates, (Elements{1.5, -2, 10}));

  struct Case {
    const char* label;
    // A plain function pointer lets one table cover both overloads of Rotate; the lambdas convert
    // to it because they capture nothing.
    void (*rotate)(VectorTransform&);
    Elements out;
  };
  const Case cases[] = {
      {"z, regular",
       [](VectorTransform& t) { t.Rotate(90, RotationMatrix::zAxis, "reg"); },
       {kCos90, 1, 0}},
      {"y, regular",
       [](VectorTransform& t) { t.Rotate(90, RotationMatrix::yAxis, "reg"); },
       {kCos90, 0, 1}},
      {"y, inverse",
       [](VectorTransform& t) { t.Rotate(90, RotationMatrix::yAxis, "inv"); },
       {kCos90, 0, -1}},
      {"nine values, regular", [](VectorTransform& t) { t.Rotate(kOneToNine, "reg"); }, {1, 4, 7}},
      // Nothing checks that the values form a rotation: inverse is the transpose.
      {"nine values, inverse", [](VectorTransform& t) { t.Rotate(kOneToNine, "inv"); }, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh vector for each case, since Rotate overwrites the coordinates. Starting from x, the
    // result is the first column of the matrix for "reg" and its first row for "inv".
    VectorTransform t(Elements{1, 0, 0});
    c.rotate(t);
    EXPECT_EQ(t.coordinates, c.out);
  }

  VectorTransform round(Elements{1, 2, 3});
  round.Rotate(33, RotationMatrix::xAxis, "reg");
  round.Rotate(-71, RotationMatrix::zAxis, "reg");
  const Elements placement = elementsOf(RotationMatrix(12, RotationMatrix::yAxis) *
                                        RotationMatrix(-40, RotationMatrix::xAxis));
  // The inverses must run in the reverse order of the regular calls, because rotations about
  // different axes do not commute. The tolerance allows for the rounding of six rotations.
  round.Rotate(placement, "reg");
  round.Rotate(placement, "inv");
  round.Rotate(-71, RotationMatrix::zAxis, "inv");
  round.Rotate(33, RotationMatrix::xAxis, "inv");
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(round.coordinates[i], i + 1.0, 1e-14) << i;
}

TEST(VectorTransform, PrintFormat) {
  testing::internal::CaptureStdout();
  // Unlike the matrix, the values have no fixed width: two spaces lead and three follow each
  // value, with three significant digits kept.
  VectorTransform(Elements{1, 2.5, -3.14159}).Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nVector coordinates:\n  1   2.5   -3.14   \n");
}

class TransformsDeathTest : public testing::Test {
 protected:
  // The threadsafe style runs the test binary afresh for each death statement instead of
  // continuing in a forked copy. No reset is needed, as googletest restores its flags after each
  // test.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TransformsDeathTest, RotationMatrixMisuseExitsWith42) {
  const std::string unknownAxis = exactLine("[ERROR]RotationMatrix: Unknown axis! Exiting!");
  const std::string wrongCount =
      exactLine("[ERROR]RotationMatrix: Wrong elements vectors size! Cannot initialize! Exiting!");
  // The casts produce values that name no axis.
  EXPECT_EXIT(RotationMatrix(90, static_cast<RotationMatrix::eAxis>(0)),
              testing::ExitedWithCode(42), unknownAxis);
  EXPECT_EXIT(RotationMatrix(90, static_cast<RotationMatrix::eAxis>(4)),
              testing::ExitedWithCode(42), unknownAxis);
  // Eight and ten lie on either side of the nine values required.
  EXPECT_EXIT(RotationMatrix(Elements(8, 1.0)), testing::ExitedWithCode(42), wrongCount);
  EXPECT_EXIT(RotationMatrix(Elements(10, 1.0)), testing::ExitedWithCode(42), wrongCount);
  EXPECT_EXIT(RotationMatrix(kIdentity) * Elements(4, 1.0), testing::ExitedWithCode(42),
              exactLine("[ERROR]RotationMatrix: Wrong vector size: 4! Exiting!"));
  EXPECT_EXIT(RotationMatrix(kIdentity) * Elements(), testing::ExitedWithCode(42),
              exactLine("[ERROR]RotationMatrix: Wrong vector size: 0! Exiting!"));
}

TEST_F(TransformsDeathTest, VectorTransformMisuseExits) {
  const std::string wrongSize = exactLine(
      "[ERROR]VectorTransform: Trying to initialize VectorTransform with wrong size vector! "
      "Exiting!");
  // A vector of the wrong size exits with 1, while the other misuses tested here exit with 42.
  EXPECT_EXIT(VectorTransform(Elements{1, 2}), testing::ExitedWithCode(1), wrongSize);
  EXPECT_EXIT(VectorTransform(Elements{1, 2, 3, 4}), testing::ExitedWithCode(1), wrongSize);

  const std::string translate = exactLine(
      "[ERROR]VectorTransform: Unknown option in translate! Options are 'reg' for regular or "
      "'inv' for inverse translation. Exiting!");
  const std::string rotateByAxis = exactLine(
      "[ERROR]VectorTransform: Unknown option in rotate! Options are 'reg' for regular or "
      "'inv' for inverse rotation. Exiting!");
  const std::string rotateByValues = exactLine(
      "Error! Unknown option in rotate! Options are 'reg' for regular or 'inv' for inverse "
      "rotation. Exiting!");
  // One object serves all the cases below, because each failing call runs in a child process and
  // leaves this copy untouched.
  VectorTransform v(Elements{1, 2, 3});
  // Options must match in full and in case: "REG", "inverse" and an empty string are all refused.
  EXPECT_EXIT(v.Translate(1, 2, 3, "REG"), testing::ExitedWithCode(42), translate);
  EXPECT_EXIT(v.Translate(1, 2, 3, ""), testing::ExitedWithCode(42), translate);
  EXPECT_EXIT(v.Rotate(90, RotationMatrix::zAxis, "REG"), testing::ExitedWithCode(42),
              rotateByAxis);
  EXPECT_EXIT(v.Rotate(90, RotationMatrix::zAxis, "inverse"), testing::ExitedWithCode(42),
              rotateByAxis);
  EXPECT_EXIT(v.Rotate(kIdentity, ""), testing::ExitedWithCode(42), rotateByValues);

  // The matrix fails before the option is looked at.
  EXPECT_EXIT(v.Rotate(Elements(8, 0.0), "bad"), testing::ExitedWithCode(42),
              exactLine("[ERROR]RotationMatrix: Wrong elements vectors size! Cannot initialize! "
                        "Exiting!"));
  // Both arguments are wrong here, and the anchored pattern admits only the axis message.
  EXPECT_EXIT(v.Rotate(90, static_cast<RotationMatrix::eAxis>(7), "bad"),
              testing::ExitedWithCode(42),
              exactLine("[ERROR]RotationMatrix: Unknown axis! Exiting!"));
}

}  // namespace
