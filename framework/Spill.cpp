/*
 * Deep-copies reconstructed events and whole spills, keeping absent parts absent. Copying a spill
 * copies its events, and each of those copies its two detector records through the same null-aware
 * helper.
 */
#include "framework/Spill.h"

namespace TAVO {

namespace {

template <typename T>
std::unique_ptr<T> copyOf(const std::unique_ptr<T>& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

ReconEvent::ReconEvent(const ReconEvent& other)
    : _tof(copyOf(other._tof)), _scifi(copyOf(other._scifi)) {}

ReconEvent& ReconEvent::operator=(const ReconEvent& other) {
  if (this != &other) {
    ReconEvent copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Spill::Spill(const Spill& other)
    : _runNumber(other._runNumber),
      _spillNumber(other._spillNumber),
      _daqEventType(other._daqEventType) {
  // No list and an empty list stay distinct: null copies to null, and a list of zero events to a
  // new empty list.
  if (other._reconEvents) {
    auto events = std::make_unique<ReconEventPArray>();
    events->reserve(other._reconEvents->size());
    for (const auto& ev : *other._reconEvents) events->push_back(copyOf(ev));
    _reconEvents = std::move(events);
  }
}

Spill& Spill::operator=(const Spill& other) {
  if (this != &other) {
    // A throw can only come while this copy is built, so it leaves the target unchanged; the move
    // after it is noexcept.
    Spill copy(other);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace TAVO
