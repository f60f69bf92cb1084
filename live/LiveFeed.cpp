/*
 * Converts event files found by a DirectoryWatcher into messages, on a thread of its own. run()
 * takes the files already present, then those that Next reports, until stop_ becomes readable.
 * convert() puts events, geometry and problems into the EventStore and publishes the text the
 * store returns, so a page connecting later can get the same from the store. The callbacks run on
 * the feed's thread, and the watcher and store must outlive the feed.
 */
#include "live/LiveFeed.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "display/HepRepReader.h"
#include "display/ObjGeometryWriter.h"
#include "display/PhoenixEventWriter.h"

namespace Live {

namespace fs = std::filesystem;

// Reduces a source to the name to parse: "a.zip:OSKEEvent_1_2_3.heprep.gz" loses everything
// through ".zip:" and then ".gz", leaving "OSKEEvent_1_2_3.heprep".
std::optional<Display::EventFileName> LiveFeed::NumbersOf(const std::string& source) {
  std::string name = source;
  if (const std::size_t zip = name.rfind(".zip:"); zip != std::string::npos) {
    name.erase(0, zip + 5);
  }
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
  return Display::EventFileName::Parse(name);
}

LiveFeed::LiveFeed(DirectoryWatcher& watcher, EventStore& store, std::size_t keep, Publish publish,
                   Problem problem)
    : watcher_(watcher),
      store_(store),
      keep_(keep),
      publish_(std::move(publish)),
      problem_(std::move(problem)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stop_ < 0) {
    throw std::runtime_error(std::string("cannot start the live feed: eventfd: ") +
                             std::strerror(errno));
  }
  // Started last, because run() uses the watcher, the store and stop_ right away.
  thread_ = std::thread([this] { run(); });
}

LiveFeed::~LiveFeed() {
  // An eventfd takes an 8-byte integer, and a nonzero one makes it readable, which ends the wait
  // in Next. The join must come before the close, as the thread still uses the descriptor; it also
  // waits for files being converted, since a stop is noticed only in Next.
  const std::uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  thread_.join();
  ::close(stop_);
}

void LiveFeed::run() {
  for (const fs::path& path : watcher_.Existing(keep_)) convert(path);
  while (true) {
    bool stopped = false;
    const std::vector<fs::path> found = watcher_.Next(stop_, std::chrono::seconds(1), stopped);
    // Files returned together with a stop are not converted.
    if (stopped) return;
    for (const fs::path& path : found) convert(path);
  }
}

void LiveFeed::convert(const fs::path& path) {
  std::vector<Display::Scene> scenes;
  try {
    scenes = Display::HepRepReader::ReadAll(path.string());
  } catch (const Display::ReadError& e) {
    // A file gone before it could be opened (removed, or moved away) has no event to show; a
    // file that takes its place comes on its own.
    if (e.error() == ENOENT) return;
    const std::string message = e.what();
    publish_("problem", store_.SetProblem(message));
    problem_(message);
    return;
  } catch (const std::bad_alloc&) {
    const std::string message = path.string() + ": too large to be read into memory";
    publish_("problem", store_.SetProblem(message));
    problem_(message);
    return;
  }
  for (const Display::Scene& scene : scenes) {
    // The first scene that yields parts supplies the geometry, even if its name is rejected below;
    // until then each scene is tried.
    if (!store_.HasGeometry()) {
      Display::Bounds bounds;
      const auto parts = Display::ObjGeometryWriter::Parts(scene, true, bounds);
      if (!parts.empty()) publish_("geometry", store_.SetGeometry(parts, bounds));
    }
    const std::string source = scene.source.empty() ? path.string() : scene.source;
    const auto numbers = NumbersOf(source);
    if (!numbers) {
      const std::string message =
          source +
          ": not named OSKEEvent_<run>_<spill>_<event>.heprep, so its run, spill and "
          "event are unknown";
      publish_("problem", store_.SetProblem(message));
      problem_(message);
      // Only this scene is skipped; others from the same file still go on.
      continue;
    }
    // Spares the conversion of an event already kept; Add checks the key too and then returns
    // nothing to publish.
    if (store_.Has(*numbers)) continue;
    std::string data;
    const Display::PhoenixEventCounts counts =
        Display::PhoenixEventWriter::AppendEvent(scene, *numbers, data);
    std::size_t tracks = 0;
    std::size_t hits = 0;
    // Every type other than "Tracks" counts as hits: Tracks with 12 objects and two other
    // collections with 30 and 5 give 12 tracks and 35 hits.
    for (const auto& c : counts.collections) (c.type == "Tracks" ? tracks : hits) += c.objects;
    const std::string file = fs::path(source).filename().string();
    if (auto message = store_.Add(*numbers, file, std::move(data), tracks, hits)) {
      publish_("event", *message);
    }
  }
}

}  // namespace Live
