// A geometry or detector-geometry file that becomes unreadable without changing (same path,
// inode, size and time) fails the next event as it would without the cache, in both modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EVTestSupport.h"
#include "event-viewer/EVEvent.h"
#include "event-viewer/EVGeometryCache.h"
#include "event-viewer/EVHepRepExporter.h"

namespace {

namespace fs = std::filesystem;
using EventViewer::EVEvent;
using EventViewer::EVExportOptions;
using EventViewer::EVGeometryCache;
using EventViewer::EVHepRepExporter;
using evtest::ScopedEnv;
using evtest::TempWorkDir;

// Root reads any file: the export then runs as this user instead.
constexpr uid_t kNobody = 65534;

// Whether it threw, what, and what went to standard error.
std::string exportOnce(const EVEvent& event, EVExportOptions options) {
  std::string result;
  testing::internal::CaptureStderr();
  try {
    EVHepRepExporter(event, options).Export(0);
    result = "written";
  } catch (const std::exception& e) {
    result = std::string("threw: ") + e.what();
  }
  return result + "\n" + testing::internal::GetCapturedStderr();
}

// In a child (as nobody when run as root): exports once with a cache, makes `unreadable`
// unreadable, then exports with that cache and without one. Returns the child's three
// outcomes, separated by "\x1f".
std::string runChild(const TempWorkDir& dir, const std::string& unreadable, bool buffered) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    EVEvent event;
    event.Reset();
    event.tkuHelicalTrack = {1.0, 2.0, 5.0, 0.01, 0.0, 0.0, 0.0, 100.0};
    EVGeometryCache cache;
    EVExportOptions cached;
    cached.bufferedOutput = buffered;
    cached.geometryCache = &cache;
    std::string out = exportOnce(event, cached);
    out += exportOnce(event, cached) + "builds " + std::to_string(cache.geometryBuilds);
    ::chmod(unreadable.c_str(), 0);
    out += "\x1f" + exportOnce(event, cached);
    EVExportOptions uncached;
    uncached.bufferedOutput = buffered;
    out += "\x1f" + exportOnce(event, uncached);
    const std::string where = dir.path().string();
    for (std::size_t at; (at = out.find(where)) != std::string::npos;)
      out.replace(at, where.size(), "DIR");
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return got;
}

void ageAll(const fs::path& dir) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec - 3600, 0}, {now.tv_sec - 3600, 0}};
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
}

}  // namespace

TEST(UnreadableGeometry, ACachedFileMadeUnreadableFailsTheNextEventAsWithoutTheCache) {
  const bool root = ::geteuid() == 0;
  // nobody must reach the scratch directory.
  const ScopedEnv tmp("TMPDIR", root ? "/tmp" : std::getenv("TMPDIR"));
  struct Case {
    bool buffered = false;
    const char* name = nullptr;
    TempWorkDir dir;
  };
  std::vector<std::unique_ptr<Case>> cases;
  for (const bool buffered : {false, true})
    for (const char* name : {"geometry/Tracker0.dat", "detgeom.heprep"}) {
      cases.push_back(std::make_unique<Case>());
      cases.back()->buffered = buffered;
      cases.back()->name = name;
      const TempWorkDir& dir = cases.back()->dir;
      fs::copy(evtest::testdata("geometry/identity"), dir.file("geometry"));
      evtest::writeDetectorGeometry(dir.file("detgeom.heprep"));
      fs::create_directory(dir.file("out"));
      ageAll(dir.path());
      if (root) {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
          ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
      }
    }
  // Settled files are the ones the cache keeps, and so the ones this is about.
  evtest::waitUntilChangesSettle();
  for (const auto& c : cases) {
    const bool buffered = c->buffered;
    const char* name = c->name;
    const TempWorkDir& dir = c->dir;
    SCOPED_TRACE(std::string(name) + (buffered ? ", buffered" : ", default mode"));
    const ScopedEnv geometry("EV_GEOM_HOME", dir.file("geometry").c_str());
    const ScopedEnv rootDir("TAVO_ROOT_DIR", nullptr);
    const ScopedEnv dest("EV_DEST_DIR", dir.file("out").c_str());
    const ScopedEnv detgeom("EV_DETGEOM_FILE", dir.file("detgeom.heprep").c_str());
    const std::string got = runChild(dir, dir.file(name), buffered);
    const std::size_t first = got.find('\x1f');
    const std::size_t second = got.find('\x1f', first + 1);
    ASSERT_NE(second, std::string::npos) << got;
    // Written twice from one tree: the files are the cache's.
    EXPECT_EQ(got.substr(0, first), "written\nwritten\nbuilds 1");
    const std::string withCache = got.substr(first + 1, second - first - 1);
    EXPECT_EQ(withCache, got.substr(second + 1));
    EXPECT_EQ(withCache.rfind("threw: ", 0), 0u) << withCache;
    EXPECT_NE(withCache.find(fs::path(name).filename().string()), std::string::npos) << withCache;
  }
}
