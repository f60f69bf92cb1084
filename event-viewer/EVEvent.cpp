#include "event-viewer/EVEvent.h"

namespace EventViewer {

namespace {

constexpr int kTofStations = 3;
constexpr int kTrackerStations = 5;
constexpr int kStraightTrackSlots = 2;
constexpr int kPlanes = 3;
constexpr int kHelicalParameters = 8;

using ClusterInfo = std::vector<std::vector<std::vector<double>>>;

ClusterInfo emptyClusterInfo() {
  return ClusterInfo(kPlanes, std::vector<std::vector<double>>(2));
}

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
  spacePoints.clear();
  // Keep three planes of two lists whatever a caller did to the member.
  clusters.resize(kPlanes);
  for (std::vector<std::vector<double>>& plane : clusters) {
    plane.resize(2);
    plane[0].clear();
    plane[1].clear();
  }
  for (double& h : helix) h = EVEvent::unsetValue;
}

}  // namespace

EVEvent::EVEvent()
    : tofPoints(kTofStations),
      tkuTrackPoints(kTrackerStations),
      tkuTrackMomenta(kTrackerStations),
      tkuStraightTrack(kStraightTrackSlots),
      tkuClusterInfo(emptyClusterInfo()),
      tkuHelicalTrack(kHelicalParameters, 0.0),
      tkdTrackPoints(kTrackerStations),
      tkdTrackMomenta(kTrackerStations),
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
