#ifndef TAVO_LIVE_LIVEFEED_H
#define TAVO_LIVE_LIVEFEED_H

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "live/DirectoryWatcher.h"
#include "live/EventStore.h"

namespace Live {

// The worker behind the live page: it watches the directory, reads each new event file once
// (a .heprep, a .heprep.gz, or every entry of a .zip archive), converts its events into the
// page's event data, keeps them in the store and hands each message to `publish`. It runs on
// a thread of its own, so that a large or slow file never holds up the serving.
//
// A file that cannot be read is reported through `problem` (and to the page), and the next
// one is taken.
class LiveFeed {
 public:
  using Publish = std::function<void(const std::string& event, const std::string& data)>;
  using Problem = std::function<void(const std::string& message)>;

  // Starts the thread; the files already there (the newest `keep`) come first. Without a
  // geometry in the store, the detector part of the first readable event file is taken.
  LiveFeed(DirectoryWatcher& watcher, EventStore& store, std::size_t keep, Publish publish,
           Problem problem);
  // Stops the thread, within a file's conversion.
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // The run, spill and event of a file or archive entry named after them:
  // "DIR/OSKEEvent_R_S_E.heprep", "...heprep.gz", "ARCHIVE.zip:OSKEEvent_R_S_E.heprep".
  static std::optional<Display::EventFileName> NumbersOf(const std::string& source);

 private:
  void run();
  void convert(const std::filesystem::path& path);

  DirectoryWatcher& watcher_;
  EventStore& store_;
  std::size_t keep_;
  Publish publish_;
  Problem problem_;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace Live

#endif
