/*
 * Tests the directory watcher on real files in a temporary directory, in both its modes, and then
 * the feed built on it, from a file's arrival to the published messages and the store's state.
 * Files are mostly put in place by a rename, as a whole, while some are written in place to see
 * how the watcher waits. The feed test collects messages from the worker thread under a mutex and
 * waits for their number, so it depends on the order in which files are taken. The waits are real
 * time, which makes the tests last several seconds.
 */
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/AtomicFile.h"
#include "live/DirectoryWatcher.h"
#include "live/EventStore.h"
#include "live/LiveFeed.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Live::DirectoryWatcher;

// One document serves for all the good event files; the event numbers come from the name each copy
// is given.
const fs::path fixture = fs::path(TAVO_SOURCE_DIR) / "display/tests/testdata/nested.heprep";

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "tavo_live_test.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so it needs a writable string, and
    // returns that same buffer.
    path_ = ::mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Copies under a hidden name in the target's own directory and then renames, so the final name
// appears with its whole content. A rename within one directory stays on one file system, where it
// is atomic.
void putInPlace(const fs::path& from, const fs::path& to) {
  const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".tmp.Ab3dEf7h");
  fs::copy_file(from, temporary);
  fs::rename(temporary, to);
}

TEST(DirectoryWatcher, TakesOnlyWholeEventFilesByTheirNames) {
  const std::pair<const char*, bool> cases[] = {
      {"OSKEEvent_1_2_3.heprep", true},
      {"OSKEEvent_1_2_3.heprep.gz", true},
      {"OSKEEvent_1_2.zip", true},
      {"other.heprep", true},  // taken, and reported for its name
      {".OSKEEvent_1_2_3.heprep.tmp.AbCd1234", false},
      {".OSKEEvent_1_2.zip.k3j_x9.partial", false},
      {".OSKEEvent_1_2_3.heprep", false},
      {"OSKEEvent_1_2_3.heprep.gz.partial", false},
      {"OSKEEvent_1_2_3.svg", false},
      {"site.json", false},
  };
  for (const auto& [name, taken] : cases) {
    EXPECT_EQ(DirectoryWatcher::IsEventFileName(name), taken) << name;
  }
}

// Both ways of watching see a renamed file once, skip a link, and wait for a file that is
// still being written.
TEST(DirectoryWatcher, SeesEachNewFileOnceWhenComplete) {
  for (const auto mode : {DirectoryWatcher::Mode::Inotify, DirectoryWatcher::Mode::Scan}) {
    SCOPED_TRACE(mode == DirectoryWatcher::Mode::Scan ? "scan" : "inotify");
    TempDir dir;
    putInPlace(fixture, dir.path() / "OSKEEvent_1_1_1.heprep");
    DirectoryWatcher watcher(dir.path(), mode);
    // Makes sure the requested mode is the one in use; otherwise both passes of the loop could
    // test the same one.
    EXPECT_EQ(watcher.mode(), mode);
    EXPECT_EQ(watcher.Existing(10), std::vector<fs::path>{dir.path() / "OSKEEvent_1_1_1.heprep"});
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    int open = -1;
    // Calls Next in rounds of up to 200 ms until the time is over and gathers what it returns.
    // While `open` holds a descriptor, each round also adds a byte to that file, so that it keeps
    // changing and must not be taken as complete.
    const auto collect = [&](std::chrono::milliseconds during) {
      std::vector<fs::path> all;
      const auto end = std::chrono::steady_clock::now() + during;
      while (std::chrono::steady_clock::now() < end) {
        bool stopped = false;
        for (auto& p : watcher.Next(stop, 200ms, stopped)) all.push_back(p);
        if (open >= 0) (void)!::write(open, " ", 1);  // a writer that is still busy
      }
      return all;
    };
    // The file that Existing returned must not come again from Next.
    EXPECT_TRUE(collect(1500ms).empty());

    fs::create_symlink(fixture, dir.path() / "OSKEEvent_1_1_9.heprep");
    putInPlace(fixture, dir.path() / "OSKEEvent_1_1_2.heprep");
    // Written in place and held open: not complete.
    open = ::open((dir.path() / "OSKEEvent_1_1_3.heprep").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                  0644);
    (void)!::write(open, "<?xml", 5);
    // Only the renamed file is expected: the link is skipped although its name fits, and event 3
    // is still open.
    EXPECT_EQ(collect(2500ms), std::vector<fs::path>{dir.path() / "OSKEEvent_1_1_2.heprep"});
    ::close(open);
    open = -1;
    // After the close the file is taken, although its content is no whole XML document: the
    // watcher goes by the writing having ended, not by the content.
    EXPECT_EQ(collect(2500ms), std::vector<fs::path>{dir.path() / "OSKEEvent_1_1_3.heprep"});

    // Linked in whole from a file without a name, and written in place in one go: once each.
    std::ifstream in(fixture, std::ios::binary);
    const std::string document((std::istreambuf_iterator<char>(in)), {});
    Io::AtomicFile linked((dir.path() / "OSKEEvent_1_1_4.heprep").string(),
                          Io::AtomicFile::Temporary::Unnamed);
    linked.write(document);
    ASSERT_TRUE(linked.commit()) << linked.errorText();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file.
    std::ofstream((dir.path() / "OSKEEvent_1_1_5.heprep").string(), std::ios::binary) << document;
    EXPECT_EQ(collect(2500ms), (std::vector<fs::path>{dir.path() / "OSKEEvent_1_1_4.heprep",
                                                      dir.path() / "OSKEEvent_1_1_5.heprep"}));

    // A non-zero counter makes the eventfd readable, which Next must report through `stopped`,
    // with no files.
    const std::uint64_t one = 1;
    (void)!::write(stop, &one, sizeof one);
    bool stopped = false;
    EXPECT_TRUE(watcher.Next(stop, 10s, stopped).empty());
    EXPECT_TRUE(stopped);
    ::close(stop);
  }
}

TEST(LiveFeed, NumbersComeFromTheFileOrArchiveEntryName) {
  const std::pair<const char*, const char*> cases[] = {
      {"d/OSKEEvent_7_8_9.heprep", "run 7 spill 8 event 9"},
      {"d/OSKEEvent_7_8_9.heprep.gz", "run 7 spill 8 event 9"},
      {"d/OSKEEvent_7_8.zip:OSKEEvent_7_8_10.heprep", "run 7 spill 8 event 10"},
      {"d/OSKEEvent_7_8.zip", nullptr},
      {"d/other.heprep", nullptr},
  };
  // A source without numbers is compared as an empty string, which is what a null key in the table
  // stands for. The name of an archive alone gives none, as it has no event.
  for (const auto& [source, key] : cases) {
    const auto numbers = Live::LiveFeed::NumbersOf(source);
    EXPECT_EQ(numbers ? numbers->key() : "", key ? key : "") << source;
  }
}

// The feed converts the files there and those that come, keeps the newest, shows an event
// once however often its file comes, and reports a file it cannot read.
TEST(LiveFeed, ConvertsEachNewEventOnceAndReportsWhatItCannotRead) {
  TempDir dir;
  putInPlace(fixture, dir.path() / "OSKEEvent_1_1_1.heprep");
  // Room for two events, so that the third one taken pushes out the first.
  Live::EventStore store(2, dir.path().string());
  DirectoryWatcher watcher(dir.path(), DirectoryWatcher::Mode::Inotify);
  // Guards both vectors, which the feed's thread fills while the test waits. They are declared
  // outside the feed's block so that they outlive its callbacks.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> published;
  std::vector<std::string> problems;
  // Waits until at least `count` messages have come; false after 5 s without them. The predicate
  // is checked under the lock, so a message that came before the call is not missed.
  const auto waitFor = [&](std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return published.size() >= count; });
  };
  {
    Live::LiveFeed feed(
        watcher, store, 2,
        [&](const std::string& event, const std::string& data) {
          const std::lock_guard<std::mutex> lock(mutex);
          published.push_back(event + " " + data);
          changed.notify_all();
        },
        [&](const std::string& message) {
          const std::lock_guard<std::mutex> lock(mutex);
          problems.push_back(message);
        });
    // Waiting here settles the first two messages before more files arrive, which the checks by
    // index below rely on.
    ASSERT_TRUE(waitFor(2));  // its detector part, then the event
    // Broken content, but moved into place like a whole file, so the watcher takes it and the
    // reader is what refuses it.
    std::ofstream(dir.path() / ".OSKEEvent_1_1_2.heprep.tmp.x1x2x3x4") << "<not xml";
    fs::rename(dir.path() / ".OSKEEvent_1_1_2.heprep.tmp.x1x2x3x4",
               dir.path() / "OSKEEvent_1_1_2.heprep");
    putInPlace(fixture, dir.path() / "OSKEEvent_1_1_3.heprep");
    putInPlace(fixture, dir.path() / "OSKEEvent_1_1_4.heprep");
    // Removed first because the name is to arrive anew; the second arrival must add no message.
    fs::remove(dir.path() / "OSKEEvent_1_1_4.heprep");
    putInPlace(fixture, dir.path() / "OSKEEvent_1_1_4.heprep");  // the same event again
    // Geometry, event 1, the problem with file 2, and events 3 and 4 make five.
    ASSERT_TRUE(waitFor(5));
    // Leaves time for an unwanted sixth message. The feed's destructor then joins its thread, so
    // the vectors can be read below without the lock.
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(published.size(), 5u);
  EXPECT_EQ(published[0].rfind("geometry {\"parts\":[{\"file\":\"live/geometry/0.obj\"", 0), 0u);
  EXPECT_NE(published[1].find("\"key\":\"run 1 spill 1 event 1\""), std::string::npos);
  EXPECT_EQ(published[2].rfind("problem {\"message\":", 0), 0u);
  EXPECT_NE(published[2].find("OSKEEvent_1_1_2.heprep"), std::string::npos);
  EXPECT_NE(published[3].find("\"key\":\"run 1 spill 1 event 3\""), std::string::npos);
  EXPECT_NE(published[4].find("\"key\":\"run 1 spill 1 event 4\""), std::string::npos);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("OSKEEvent_1_1_2.heprep"), std::string::npos);
  // Two kept, newest first; the first one's data is gone.
  const std::string state = store.State();
  EXPECT_LT(state.find("event 4"), state.find("event 3"));
  // The closing quote ends the number, so that only event 1 itself would match, not one such as
  // event 10.
  EXPECT_EQ(state.find("event 1\""), std::string::npos);
  EXPECT_FALSE(store.EventData(1));
  const auto data = store.EventData(3);  // ids count events taken: 1, 3, 4
  ASSERT_TRUE(data);
  EXPECT_EQ(data->rfind("{\"event number\":4,", 0), 0u);
}

}  // namespace
