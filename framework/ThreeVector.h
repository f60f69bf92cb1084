/*
 * Gives TVector3 a counterpart inside TAVO; storage, accessors and comparison are all inherited.
 */
#ifndef TAVO_FRAMEWORK_THREEVECTOR_H
#define TAVO_FRAMEWORK_THREEVECTOR_H

#include "framework/TVector3.h"

namespace TAVO {

class ThreeVector : public TVector3 {
 public:
  ThreeVector() = default;
  ThreeVector(double x, double y, double z) : TVector3(x, y, z) {}
};

}  // namespace TAVO

#endif
