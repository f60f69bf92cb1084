/*
 * Stores space points by value, in one array per station, inside a holder that the event contains.
 * There are no pointers here, so the implicit copies are deep. Getters return copies at the holder
 * and array levels, so an event is changed by building a new holder and setting it whole.
 */
#ifndef TAVO_FRAMEWORK_TOFEVENT_H
#define TAVO_FRAMEWORK_TOFEVENT_H

#include <vector>

namespace TAVO {

class TOFSpacePoint {
 public:
  TOFSpacePoint() = default;
  TOFSpacePoint(double x, double y, double z) : _x(x), _y(y), _z(z) {}
  double GetGlobalPosX() const { return _x; }
  double GetGlobalPosY() const { return _y; }
  double GetGlobalPosZ() const { return _z; }
  void SetGlobalPosX(double v) { _x = v; }
  void SetGlobalPosY(double v) { _y = v; }
  void SetGlobalPosZ(double v) { _z = v; }

 private:
  double _x = 0.0;
  double _y = 0.0;
  double _z = 0.0;
};

using TOFSpacePointArray = std::vector<TOFSpacePoint>;

class TOFEventSpacePoint {
 public:
  // Editing the returned array leaves this object alone, and each call costs a full copy of the
  // array.
  TOFSpacePointArray GetTOF0SpacePointArray() const { return _tof0; }
  TOFSpacePointArray GetTOF1SpacePointArray() const { return _tof1; }
  TOFSpacePointArray GetTOF2SpacePointArray() const { return _tof2; }
  void SetTOF0SpacePointArray(TOFSpacePointArray a) { _tof0 = std::move(a); }
  void SetTOF1SpacePointArray(TOFSpacePointArray a) { _tof1 = std::move(a); }
  void SetTOF2SpacePointArray(TOFSpacePointArray a) { _tof2 = std::move(a); }

 private:
  TOFSpacePointArray _tof0;
  TOFSpacePointArray _tof1;
  TOFSpacePointArray _tof2;
};

class TOFEvent {
 public:
  // Copies all three arrays, even when the caller wants one of them.
  TOFEventSpacePoint GetTOFEventSpacePoint() const { return _spacePoints; }
  void SetTOFEventSpacePoint(TOFEventSpacePoint sp) { _spacePoints = std::move(sp); }

 private:
  TOFEventSpacePoint _spacePoints;
};

}  // namespace TAVO

#endif
