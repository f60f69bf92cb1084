/*
 * Models one spill as an ownership tree: the spill owns an optional list, the list owns its
 * events, and an event owns at most one record per detector. Setters take over a unique pointer
 * and destroy what was held before. Getters lend a raw pointer that stays valid until its owner
 * replaces or destroys the object. Copies duplicate the whole tree, while moves hand it over.
 */
#ifndef TAVO_FRAMEWORK_SPILL_H
#define TAVO_FRAMEWORK_SPILL_H

#include <memory>
#include <string>
#include <vector>

#include "framework/SciFiEvent.h"
#include "framework/TOFEvent.h"

namespace TAVO {

// One reconstructed event; either detector record may be absent (null).
class ReconEvent {
 public:
  ReconEvent() = default;
  ReconEvent(const ReconEvent& other);
  ReconEvent& operator=(const ReconEvent& other);
  ReconEvent(ReconEvent&&) noexcept = default;
  ReconEvent& operator=(ReconEvent&&) noexcept = default;
  virtual ~ReconEvent() = default;

  // A const event still gives out a changeable record, because constness stops at the pointer.
  TOFEvent* GetTOFEvent() const { return _tof.get(); }
  SciFiEvent* GetSciFiEvent() const { return _scifi.get(); }
  void SetTOFEvent(std::unique_ptr<TOFEvent> ev) { _tof = std::move(ev); }
  void SetSciFiEvent(std::unique_ptr<SciFiEvent> ev) { _scifi = std::move(ev); }

 private:
  std::unique_ptr<TOFEvent> _tof;
  std::unique_ptr<SciFiEvent> _scifi;
};

// The event list owns its events; an entry may be null.
using ReconEventPArray = std::vector<std::unique_ptr<ReconEvent>>;

class Spill {
 public:
  Spill() = default;
  Spill(const Spill& other);
  Spill& operator=(const Spill& other);
  // After a move the source has no event list but keeps its run and spill numbers, since moving an
  // int copies it.
  Spill(Spill&&) noexcept = default;
  Spill& operator=(Spill&&) noexcept = default;
  virtual ~Spill() = default;

  int GetRunNumber() const { return _runNumber; }
  int GetSpillNumber() const { return _spillNumber; }
  std::string GetDaqEventType() const { return _daqEventType; }
  // Null when the spill carries no reconstructed-event list.
  ReconEventPArray* GetReconEvents() const { return _reconEvents.get(); }

  void SetRunNumber(int n) { _runNumber = n; }
  void SetSpillNumber(int n) { _spillNumber = n; }
  void SetDaqEventType(std::string t) { _daqEventType = std::move(t); }
  void SetReconEvents(std::unique_ptr<ReconEventPArray> events) {
    _reconEvents = std::move(events);
  }

 private:
  int _runNumber = 0;
  int _spillNumber = 0;
  std::string _daqEventType;
  std::unique_ptr<ReconEventPArray> _reconEvents;
};

}  // namespace TAVO

#endif
