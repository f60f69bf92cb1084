/*
 * Keeps three coordinates with no cached or derived state, so each setter is independent and
 * accepts any value.
 */
#ifndef TAVO_FRAMEWORK_TVECTOR3_H
#define TAVO_FRAMEWORK_TVECTOR3_H

// A small three-vector of doubles, the base of ThreeVector.
class TVector3 {
 public:
  TVector3() = default;
  TVector3(double x, double y, double z) : fX(x), fY(y), fZ(z) {}

  double X() const { return fX; }
  double Y() const { return fY; }
  double Z() const { return fZ; }
  // Returns the same value as X(); both spellings are offered for each component.
  double x() const { return fX; }
  double y() const { return fY; }
  double z() const { return fZ; }
  void SetX(double v) { fX = v; }
  void SetY(double v) { fY = v; }
  void SetZ(double v) { fZ = v; }
  void SetXYZ(double x, double y, double z) {
    fX = x;
    fY = y;
    fZ = z;
  }

  // Compares exactly, with no tolerance: 0.0 equals -0.0, and a NaN component makes a vector
  // unequal even to itself.
  bool operator==(const TVector3& o) const { return fX == o.fX && fY == o.fY && fZ == o.fZ; }
  bool operator!=(const TVector3& o) const { return !(*this == o); }

 private:
  double fX = 0.0;
  double fY = 0.0;
  double fZ = 0.0;
};

#endif
