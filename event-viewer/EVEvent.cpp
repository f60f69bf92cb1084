/*
 * Holds one event's reconstructed data for drawing: time-of-flight points and, for each of the two
 * trackers tku and tkd, track points, momenta, a straight track, space points, clusters and a
 * helix. The constructor gives the lists their sizes, and Reset() then marks the entries as unset
 * in place. Both trackers go through resetTracker(), so they are treated alike.
 */
#include "event-viewer/EVEvent.h"

namespace EventViewer {

namespace {

constexpr int kStraightTrackSlots = 2;
constexpr int kHelicalParameters = 8;

using ClusterInfo = std::vector<std::vector<std::vector<double>>>;

ClusterInfo emptyClusterInfo() {
  return ClusterInfo(EVEvent::planeCount, std::vector<std::vector<double>>(2));
}

// Overwrites the entries but keeps their number, so code that indexes by station still finds each
// slot.
void fillUnset(std::vector<TAVO::ThreeVector>& slots) {
  for (TAVO::ThreeVector& v : slots)
    v.SetXYZ(EVEvent::unsetValue, EVEvent::unsetValue, EVEvent::unsetValue);
}

void resetTracker(std::vector<TAVO::ThreeVector>& trackPoints,
                  std::vector<TAVO::ThreeVector>& momenta,
                  std::vector<TAVO::ThreeVector>& straightTrack,
                  std::vector<TAVO::ThreeVector>& spacePoints, ClusterInfo& clusters,
                  std::vector<double>& helix) {
  fillUnset(trackPoints);
  fillUnset(momenta);
  fillUnset(straightTrack);
  // Space points have no fixed slots, so unset means an empty list here.
  spacePoints.clear();
  // Keep three planes of two lists whatever a caller did to the member.
  clusters.resize(EVEvent::planeCount);
  for (std::vector<std::vector<double>>& plane : clusters) {
    plane.resize(2);
    plane[0].clear();
    plane[1].clear();
  }
  for (double& h : helix) h = EVEvent::unsetValue;
}

}  // namespace

// The helix parameters start at 0.0 and become unsetValue only with the first Reset().
EVEvent::EVEvent()
    : tofPoints(EVEvent::tofStationCount),
      tkuTrackPoints(EVEvent::trackerStationCount),
      tkuTrackMomenta(EVEvent::trackerStationCount),
      tkuStraightTrack(kStraightTrackSlots),
      tkuClusterInfo(emptyClusterInfo()),
      tkuHelicalTrack(kHelicalParameters, 0.0),
      tkdTrackPoints(EVEvent::trackerStationCount),
      tkdTrackMomenta(EVEvent::trackerStationCount),
      tkdStraightTrack(kStraightTrackSlots),
      tkdClusterInfo(emptyClusterInfo()),
      tkdHelicalTrack(kHelicalParameters, 0.0) {}

EVEvent::EVEvent(const EVEvent& other) = default;

EVEvent& EVEvent::operator=(const EVEvent& other) = default;

EVEvent::~EVEvent() = default;

void EVEvent::Reset() {
  fillUnset(tofPoints);
  resetTracker(tkuTrackPoints, tkuTrackMomenta, tkuStraightTrack, tkuSpacePoints, tkuClusterInfo,
               tkuHelicalTrack);
  resetTracker(tkdTrackPoints, tkdTrackMomenta, tkdStraightTrack, tkdSpacePoints, tkdClusterInfo,
               tkdHelicalTrack);
}

}  // namespace EventViewer
