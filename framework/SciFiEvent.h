/*
 * Holds the fibre-tracker records of one event as five lists, with each record owned by a unique
 * pointer. The event hands out its lists by reference, so they are filled in place and there are
 * no setters. No record points to another record's list, which is what lets an event be copied
 * list by list. Tracks are the one nested case, as each owns a further list of points.
 */
#ifndef TAVO_FRAMEWORK_SCIFIEVENT_H
#define TAVO_FRAMEWORK_SCIFIEVENT_H

#include <memory>
#include <vector>

#include "framework/ThreeVector.h"

namespace TAVO {

// Records of the fibre trackers. Tracker 0 is the upstream tracker, 1 the downstream one.

struct SciFiCluster {
  // Zero is both the default and the number of the upstream tracker, so an unset field cannot be
  // told from a real one.
  int tracker = 0;
  int station = 0;
  int plane = 0;
  double alpha = 0.0;
  ThreeVector position;
};

struct SciFiSpacePoint {
  int tracker = 0;
  int station = 0;
  ThreeVector position;
};

// x = x0 + mx * z, y = y0 + my * z
struct SciFiStraightPRTrack {
  int tracker = 0;
  double x0 = 0.0;
  double mx = 0.0;
  double y0 = 0.0;
  double my = 0.0;
};

struct SciFiHelicalPRTrack {
  int tracker = 0;
  double R = 0.0;
  double dsdz = 0.0;
  double line_sz_c = 0.0;
  double circle_x0 = 0.0;
  double circle_y0 = 0.0;
  ThreeVector reference_position;
};

struct SciFiTrackPoint {
  int tracker = 0;
  int station = 0;
  int plane = 0;
  ThreeVector position;
  ThreeVector momentum;
};

// Owns its track points; copies are deep.
class SciFiTrack {
 public:
  SciFiTrack() = default;
  SciFiTrack(const SciFiTrack& other);
  SciFiTrack& operator=(const SciFiTrack& other);
  // Declaring the copies suppresses the implicit moves, so they are defaulted by name; without
  // them a move would quietly become a deep copy.
  SciFiTrack(SciFiTrack&&) noexcept = default;
  SciFiTrack& operator=(SciFiTrack&&) noexcept = default;
  ~SciFiTrack() = default;

  int tracker = 0;
  std::vector<std::unique_ptr<SciFiTrackPoint>> track_points;
};

// Owns the five lists of records; copies are deep.
class SciFiEvent {
 public:
  template <typename T>
  using PList = std::vector<std::unique_ptr<T>>;

  SciFiEvent() = default;
  SciFiEvent(const SciFiEvent& other);
  SciFiEvent& operator=(const SciFiEvent& other);
  SciFiEvent(SciFiEvent&&) noexcept = default;
  SciFiEvent& operator=(SciFiEvent&&) noexcept = default;
  virtual ~SciFiEvent() = default;

  // The const covers the list and its pointers, not the records: a caller cannot add or drop an
  // entry here but can still change the record an entry points to.
  const PList<SciFiCluster>& clusters() const { return _clusters; }
  const PList<SciFiSpacePoint>& spacepoints() const { return _spacepoints; }
  const PList<SciFiStraightPRTrack>& straightprtracks() const { return _straightprtracks; }
  const PList<SciFiHelicalPRTrack>& helicalprtracks() const { return _helicalprtracks; }
  const PList<SciFiTrack>& scifitracks() const { return _scifitracks; }

  PList<SciFiCluster>& clusters() { return _clusters; }
  PList<SciFiSpacePoint>& spacepoints() { return _spacepoints; }
  PList<SciFiStraightPRTrack>& straightprtracks() { return _straightprtracks; }
  PList<SciFiHelicalPRTrack>& helicalprtracks() { return _helicalprtracks; }
  PList<SciFiTrack>& scifitracks() { return _scifitracks; }

 private:
  PList<SciFiCluster> _clusters;
  PList<SciFiSpacePoint> _spacepoints;
  PList<SciFiStraightPRTrack> _straightprtracks;
  PList<SciFiHelicalPRTrack> _helicalprtracks;
  PList<SciFiTrack> _scifitracks;
};

}  // namespace TAVO

#endif
