/*
 * Holds the latest events, the geometry and the problem in memory and builds JSON text from them.
 * Add, SetGeometry and SetProblem return the message for pages already connected, while State
 * gathers the same objects into one text for a page that connects later. The setters build their
 * text before they lock, so others wait only for the assignment. Readers get copies, which stay
 * valid after the lock is released.
 */
#include "live/EventStore.h"

#include <algorithm>
#include <utility>

#include "display/JsonText.h"
#include "display/PhoenixEventWriter.h"

namespace Live {

namespace {

using Display::JsonText::appendInteger;
using Display::JsonText::appendNumber;
using Display::JsonText::appendString;

}  // namespace

// A keep of 0 becomes 1: Add reads the last event after trimming, so the queue must not be empty
// then.
EventStore::EventStore(std::size_t keep, std::string directory)
    : keep_(std::max<std::size_t>(keep, 1)), directory_(std::move(directory)) {}

// Runs with mutex_ held by the caller; locking again here would block, as std::mutex is not
// recursive. The time is passed in so that all events of one State text are measured from the same
// moment.
std::string EventStore::meta(const Kept& e, std::chrono::steady_clock::time_point now) const {
  std::string out = "{\"id\":";
  appendInteger(out, e.id);
  out += ",\"key\":";
  appendString(out, e.numbers.key());
  out += ",\"run\":";
  appendInteger(out, e.numbers.run);
  out += ",\"spill\":";
  appendInteger(out, e.numbers.spill);
  out += ",\"event\":";
  appendInteger(out, e.numbers.event);
  out += ",\"source\":";
  appendString(out, e.source);
  out += ",\"tracks\":";
  appendInteger(out, static_cast<long long>(e.tracks));
  out += ",\"hits\":";
  appendInteger(out, static_cast<long long>(e.hits));
  out += ",\"age\":";
  appendInteger(out, std::chrono::duration_cast<std::chrono::milliseconds>(now - e.taken).count());
  out += '}';
  return out;
}

std::optional<std::string> EventStore::Add(const Display::EventFileName& numbers,
                                           const std::string& source, std::string eventData,
                                           std::size_t tracks, std::size_t hits) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Search and insertion share one lock, so two threads with the same event cannot both add it; an
  // earlier Has is only a hint. An event already dropped from the queue can be added again and
  // gets a new id.
  for (const Kept& e : events_) {
    if (e.numbers == numbers) return std::nullopt;
  }
  const auto now = std::chrono::steady_clock::now();
  // Ids count up from 1 and are not used again. With keep at 2, the third Add leaves ids 2 and 3.
  events_.push_back({nextId_++, numbers, source, std::move(eventData), tracks, hits, now});
  while (events_.size() > keep_) events_.pop_front();
  return meta(events_.back(), now);
}

bool EventStore::Has(const Display::EventFileName& numbers) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Kept& e) { return e.numbers == numbers; });
}

bool EventStore::HasGeometry() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !geometry_.empty();
}

std::string EventStore::SetGeometry(const std::vector<Display::ObjGeometryPart>& parts,
                                    const Display::Bounds& bounds) {
  std::string out = "{\"parts\":[";
  std::vector<std::string> objs;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ',';
    out += "{\"file\":";
    // The number in the path is the part's position in parts_, the index that GeometryPart takes.
    appendString(out, "live/geometry/" + std::to_string(i) + ".obj");
    out += ",\"name\":";
    appendString(out, parts[i].name);
    out += ",\"color\":";
    appendString(out, Display::PhoenixEventWriter::ColourText(parts[i].colour));
    out += '}';
    objs.push_back(parts[i].obj);
  }
  out += "],\"bounds\":";
  if (bounds.empty) {
    out += "null";
  } else {
    out += '[';
    // Gives two triples, lo and then hi, as in [[0,0,0],[1,2,3]]. The address tells which corner
    // it is, and so whether a comma is needed.
    for (const auto* corner : {&bounds.lo, &bounds.hi}) {
      out += corner == &bounds.lo ? "[" : ",[";
      for (std::size_t k = 0; k < 3; ++k) {
        if (k) out += ',';
        appendNumber(out, (*corner)[k]);
      }
      out += ']';
    }
    out += ']';
  }
  out += '}';
  // Parts and message change under one lock, so a reader never finds a new list beside old parts.
  const std::lock_guard<std::mutex> lock(mutex_);
  parts_ = std::move(objs);
  geometry_ = out;
  return out;
}

std::string EventStore::SetProblem(const std::string& message) {
  std::string out = "{\"message\":";
  appendString(out, message);
  out += '}';
  const std::lock_guard<std::mutex> lock(mutex_);
  problem_ = out;
  return out;
}

std::string EventStore::State() const {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "{\"keep\":";
  appendInteger(out, static_cast<long long>(keep_));
  out += ",\"directory\":";
  appendString(out, directory_);
  out += ",\"events\":[";
  // The queue is oldest first, so it is walked backwards to put the newest event first.
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it != events_.rbegin()) out += ',';
    out += meta(*it, now);
  }
  out += "],\"geometry\":";
  // The stored message is JSON already and goes in without quotes; an empty text would break the
  // object, so null stands in its place.
  out += geometry_.empty() ? "null" : geometry_;
  out += ",\"problem\":";
  out += problem_.empty() ? "null" : problem_;
  out += '}';
  return out;
}

std::optional<std::string> EventStore::EventData(long long id) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // An id that a page received earlier may have been dropped since, and then nothing is returned.
  for (const Kept& e : events_) {
    if (e.id == id) return e.data;
  }
  return std::nullopt;
}

std::optional<std::string> EventStore::GeometryPart(std::size_t index) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Guards against an index from an earlier, longer list of parts as well as a wrong one.
  if (index >= parts_.size()) return std::nullopt;
  return parts_[index];
}

}  // namespace Live
