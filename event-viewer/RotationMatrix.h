#ifndef TAVO_EVENT_VIEWER_ROTATIONMATRIX_H
#define TAVO_EVENT_VIEWER_ROTATIONMATRIX_H

#include <vector>

// A 3x3 matrix turning three-vectors between tracker and global frames. Misuse
// (unknown axis, wrong element count) ends the process with status 42.
class RotationMatrix {
 public:
  // Fixed to int so that any axis value, however wrong, is well defined and reaches the check.
  enum eAxis : int { xAxis = 1, yAxis = 2, zAxis = 3 };

  // The zero matrix, not the identity.
  RotationMatrix();
  // Rotation by angle degrees. About y a positive angle turns x towards +z.
  RotationMatrix(double angle, RotationMatrix::eAxis axis);
  // Nine values, row by row.
  RotationMatrix(const std::vector<double>& values);

  void Transpose();
  RotationMatrix operator*(const RotationMatrix& other) const;
  std::vector<double> operator*(const std::vector<double>& v) const;
  void PrintMatrix() const;

  // Row-major: row r, column c is elements[3 * r + c].
  double elements[9];
};

#endif
