/*
 * Gives tracks and events value semantics although they hold their records through unique
 * pointers. Cloning an event's track list runs the track's own copy constructor, which clones the
 * track's points in turn.
 */
#include "framework/SciFiEvent.h"

namespace TAVO {

namespace {

template <typename T>
std::vector<std::unique_ptr<T>> deepCopy(const std::vector<std::unique_ptr<T>>& from) {
  std::vector<std::unique_ptr<T>> to;
  to.reserve(from.size());
  // A null entry stays null at the same index, so positions match between source and copy.
  for (const auto& item : from) to.push_back(item ? std::make_unique<T>(*item) : nullptr);
  return to;
}

}  // namespace

SciFiTrack::SciFiTrack(const SciFiTrack& other)
    : tracker(other.tracker), track_points(deepCopy(other.track_points)) {}

SciFiTrack& SciFiTrack::operator=(const SciFiTrack& other) {
  if (this != &other) {
    // Cloned before any member changes, so a failed allocation leaves this track as it was.
    auto points = deepCopy(other.track_points);
    tracker = other.tracker;
    track_points = std::move(points);
  }
  return *this;
}

SciFiEvent::SciFiEvent(const SciFiEvent& other)
    : _clusters(deepCopy(other._clusters)),
      _spacepoints(deepCopy(other._spacepoints)),
      _straightprtracks(deepCopy(other._straightprtracks)),
      _helicalprtracks(deepCopy(other._helicalprtracks)),
      _scifitracks(deepCopy(other._scifitracks)) {}

SciFiEvent& SciFiEvent::operator=(const SciFiEvent& other) {
  if (this != &other) {
    SciFiEvent copy(other);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace TAVO
