#ifndef TAVO_EVENT_VIEWER_VECTORTRANSFORM_H
#define TAVO_EVENT_VIEWER_VECTORTRANSFORM_H

#include <string>
#include <vector>

#include "event-viewer/RotationMatrix.h"

// A three-vector moved in place by translations and rotations. The option is
// "reg" (regular) or "inv" (inverse); anything else ends the process.
class VectorTransform {
 public:
  // Exactly three values; otherwise the process ends with status 1.
  VectorTransform(std::vector<double> values);

  // The options and values are read, not copied: the helix walk calls these for every
  // sample.
  void Translate(double x, double y, double z, const std::string& option);
  void Rotate(double angle, RotationMatrix::eAxis axis, const std::string& option);
  // Nine values row by row; "inv" is the transpose, the inverse of a true rotation.
  void Rotate(const std::vector<double>& values, const std::string& option);
  void Print() const;

  std::vector<double> coordinates;
};

#endif
