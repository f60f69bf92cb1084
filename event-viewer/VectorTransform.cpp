/*
 * Moves one three-vector in place, each call working on the result of the one before. Both Rotate
 * overloads build a RotationMatrix, whose constructor checks its input, and pass it to a shared
 * helper. To undo a chain, apply the "inv" steps in reverse order: after a rotation and then a
 * translation, take back the translation first.
 */
#include "event-viewer/VectorTransform.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string& message, int status) {
  std::cerr << message << std::endl;
  std::exit(status);
}

// Applies m, or its transpose for "inv"; the matrix has already been checked. The
// product is the one RotationMatrix's own, term for term, without a vector of its own.
void applyRotation(RotationMatrix m, const std::string& option, std::vector<double>& coordinates,
                   const char* unknownOption) {
  // The matrix came by value, so transposing it leaves the caller's untouched.
  if (option == "inv")
    m.Transpose();
  else if (option != "reg")
    fail(std::string(unknownOption) +
             " Options are 'reg' for regular or 'inv' for inverse rotation. Exiting!",
         42);
  const double* e = m.elements;
  // The old coordinates are copied first because the loop overwrites them: row 1 still needs the x
  // that row 0 has replaced.
  const double v[3] = {coordinates[0], coordinates[1], coordinates[2]};
  for (int r = 0; r < 3; ++r)
    coordinates[r] = e[3 * r] * v[0] + e[3 * r + 1] * v[1] + e[3 * r + 2] * v[2];
}

}  // namespace

VectorTransform::VectorTransform(std::vector<double> values) {
  if (values.size() != 3)
    fail(
        "[ERROR]VectorTransform: Trying to initialize VectorTransform with wrong size vector!"
        " Exiting!",
        1);
  // The length is checked only here; the later calls index 0 to 2 directly, so code changing the
  // public vector must keep three values.
  coordinates = std::move(values);
}

void VectorTransform::Translate(double x, double y, double z, const std::string& option) {
  if (option == "reg") {
    coordinates[0] += x;
    coordinates[1] += y;
    coordinates[2] += z;
  } else if (option == "inv") {
    // Subtracts the same offsets, so (5, 0, 0) moved by x = 2 goes to 7 with "reg" and back to 5
    // with "inv".
    coordinates[0] -= x;
    coordinates[1] -= y;
    coordinates[2] -= z;
  } else {
    fail(
        "[ERROR]VectorTransform: Unknown option in translate! Options are 'reg' for regular or"
        " 'inv' for inverse translation. Exiting!",
        42);
  }
}

void VectorTransform::Rotate(double angle, RotationMatrix::eAxis axis, const std::string& option) {
  applyRotation(RotationMatrix(angle, axis), option, coordinates,
                "[ERROR]VectorTransform: Unknown option in rotate!");
}

void VectorTransform::Rotate(const std::vector<double>& values, const std::string& option) {
  applyRotation(RotationMatrix(values), option, coordinates, "Error! Unknown option in rotate!");
}

void VectorTransform::Print() const {
  std::ostringstream line;
  line << std::setprecision(3);
  for (const double c : coordinates) line << std::setw(3) << c << "   ";
  std::cout << std::endl << "Vector coordinates:" << std::endl << line.str() << std::endl;
}
