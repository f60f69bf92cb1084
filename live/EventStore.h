#ifndef TAVO_LIVE_EVENTSTORE_H
#define TAVO_LIVE_EVENTSTORE_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display/EventFileName.h"
#include "display/ObjGeometryWriter.h"

namespace Live {

// The last events converted for the live page, the detector parts and the last problem: what
// a page that connects gets at once. Each event is converted once and kept as the page's event
// data, so that any number of pages cost no more conversions. Any thread.
//
// The texts it makes are JSON objects for the page's event stream:
//   event    {"id": N, "key": "run R spill S event E", "run": R, "spill": S, "event": E,
//             "source": FILE, "tracks": T, "hits": H, "age": MS}
//   geometry {"parts": [{"file": URL, "name": PATH, "color": "0xrrggbb"}], "bounds": [lo, hi]}
//   problem  {"message": TEXT}
//   state    {"keep": N, "directory": DIR, "events": [event...] newest first,
//             "geometry": geometry or null, "problem": problem or null}
// "age" is the milliseconds since the server took the event (0 in a new event's message),
// which spares the page any clock of the server's.
class EventStore {
 public:
  EventStore(std::size_t keep, std::string directory);

  // The event's message, or nothing when an event of that key is kept already (a packed copy
  // of a file already shown, an archive rewritten with one more file).
  std::optional<std::string> Add(const Display::EventFileName& numbers, const std::string& source,
                                 std::string eventData, std::size_t tracks, std::size_t hits);
  bool Has(const Display::EventFileName& numbers) const;
  bool HasGeometry() const;
  std::string SetGeometry(const std::vector<Display::ObjGeometryPart>& parts,
                          const Display::Bounds& bounds);
  std::string SetProblem(const std::string& message);

  std::string State() const;
  // The event data of a kept event, the OBJ text of a detector part.
  std::optional<std::string> EventData(long long id) const;
  std::optional<std::string> GeometryPart(std::size_t index) const;

 private:
  struct Kept {
    long long id;
    Display::EventFileName numbers;
    std::string source;
    std::string data;
    std::size_t tracks;
    std::size_t hits;
    std::chrono::steady_clock::time_point taken;
  };
  std::string meta(const Kept& e, std::chrono::steady_clock::time_point now) const;

  const std::size_t keep_;
  const std::string directory_;
  mutable std::mutex mutex_;
  std::deque<Kept> events_;  // oldest first
  long long nextId_ = 1;
  std::vector<std::string> parts_;
  std::string geometry_;  // its message, empty while there is none
  std::string problem_;
};

}  // namespace Live

#endif
