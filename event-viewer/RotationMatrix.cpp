/*
 * Builds, multiplies and prints 3x3 matrices kept as nine row-major numbers. The angle and vector
 * constructors first delegate to the default one, so each starts from zeros and fills in its own
 * values. Both vector-taking members check the length before indexing, and a bad size or axis
 * prints to standard error and exits.
 */
#include "event-viewer/RotationMatrix.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>

#include "framework/Geometry.h"

namespace {

// Deliberately this short value and not TAVO::Geometry::kPi: the axis rotations are defined
// with it, and every point placed through them depends on it.
const double kPi = 3.14159265;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(42);
}

}  // namespace

RotationMatrix::RotationMatrix() {
  for (double& e : elements) e = 0.0;
}

RotationMatrix::RotationMatrix(double angle, RotationMatrix::eAxis axis) : RotationMatrix() {
  // Degrees to radians with the short constant: for 90 the cosine comes out near 1.8e-9 instead of
  // 0, so right-angle turns leave tiny residues.
  const double theta = kPi * angle / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  double* m = elements;
  // Only the non-zero entries are set. About z, 90 degrees takes (1, 0, 0) to about (0, 1, 0).
  switch (axis) {
    case xAxis:
      m[0] = 1;
      m[4] = c;
      m[5] = -s;
      m[7] = s;
      m[8] = c;
      break;
    case yAxis:
      m[0] = c;
      m[2] = -s;
      m[4] = 1;
      m[6] = s;
      m[8] = c;
      break;
    case zAxis:
      m[0] = c;
      m[1] = -s;
      m[3] = s;
      m[4] = c;
      m[8] = 1;
      break;
    default:
      fail("[ERROR]RotationMatrix: Unknown axis! Exiting!");
  }
}

RotationMatrix::RotationMatrix(const std::vector<double>& values) : RotationMatrix() {
  if (values.size() != 9)
    fail("[ERROR]RotationMatrix: Wrong elements vectors size! Cannot initialize! Exiting!");
  for (int i = 0; i < 9; ++i) elements[i] = values[i];
}

// Swaps the three pairs across the diagonal in place; the diagonal (0, 4, 8) stays.
void RotationMatrix::Transpose() {
  std::swap(elements[1], elements[3]);
  std::swap(elements[2], elements[6]);
  std::swap(elements[5], elements[7]);
}

RotationMatrix RotationMatrix::operator*(const RotationMatrix& other) const {
  RotationMatrix result;
  TAVO::Geometry::Multiply3x3(elements, other.elements, result.elements);
  return result;
}

std::vector<double> RotationMatrix::operator*(const std::vector<double>& v) const {
  if (v.size() != 3)
    fail("[ERROR]RotationMatrix: Wrong vector size: " + std::to_string(v.size()) + "! Exiting!");
  std::vector<double> result(3);
  for (int r = 0; r < 3; ++r)
    result[r] = elements[3 * r] * v[0] + elements[3 * r + 1] * v[1] + elements[3 * r + 2] * v[2];
  return result;
}

void RotationMatrix::PrintMatrix() const {
  std::cout << std::endl;
  for (int r = 0; r < 3; ++r) {
    // Formatted apart so that std::cout keeps its own settings.
    std::ostringstream row;
    // Three significant digits; the width of 7 is a minimum, so a longer number such as -0.000123
    // pushes its row out of line.
    row << std::setprecision(3);
    for (int c = 0; c < 3; ++c) row << std::setw(7) << elements[3 * r + c] << ' ';
    std::cout << row.str() << std::endl;
  }
  std::cout << std::endl;
}
