#ifndef TAVO_EVENT_VIEWER_EVEVENT_H
#define TAVO_EVENT_VIEWER_EVEVENT_H

#include <vector>

#include "framework/ThreeVector.h"

namespace EventViewer {

// One reconstructed event as the event display sees it. Tracker 0 is TKU, 1 is TKD;
// per-station vectors hold station s in slot s - 1, per-plane members hold plane p at p.
// The fixed slots keep their counts for the record's whole life; the reader overwrites
// them in place and marks the ones an event did not fill with unsetValue.
class EVEvent {
 public:
  static constexpr double unsetValue = 5673390.0;
  // The fixed counts of the event's slots.
  static constexpr int tofStationCount = 3;
  static constexpr int trackerStationCount = 5;
  static constexpr int planeCount = 3;

  EVEvent();
  EVEvent(const EVEvent& other);
  EVEvent& operator=(const EVEvent& other);
  virtual ~EVEvent();

  // Fills every fixed slot with unsetValue and empties the growing lists, keeping
  // the counts (and the lists' capacity). The three numbers are left alone.
  void Reset();

  int runNumber = 0;
  int spillNumber = 0;
  int eventNumber = 0;

  std::vector<TAVO::ThreeVector> tofPoints;  // TOF0, TOF1, TOF2

  std::vector<TAVO::ThreeVector> tkuTrackPoints;
  std::vector<TAVO::ThreeVector> tkuTrackMomenta;
  std::vector<TAVO::ThreeVector> tkuSpacePoints;
  std::vector<TAVO::ThreeVector> tkuStraightTrack;
  // [plane][0] alpha values, [plane][1] z values of the same clusters (sign inverted).
  std::vector<std::vector<std::vector<double>>> tkuClusterInfo;
  // Circle centre x, y, radius, ds/dz, s-z intercept, reference x, y, z.
  std::vector<double> tkuHelicalTrack;

  std::vector<TAVO::ThreeVector> tkdTrackPoints;
  std::vector<TAVO::ThreeVector> tkdTrackMomenta;
  std::vector<TAVO::ThreeVector> tkdSpacePoints;
  std::vector<TAVO::ThreeVector> tkdStraightTrack;
  std::vector<std::vector<std::vector<double>>> tkdClusterInfo;
  std::vector<double> tkdHelicalTrack;
};

}  // namespace EventViewer

#endif
