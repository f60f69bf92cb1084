#include "event-viewer/EVGeometryCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "EVTestSupport.h"

namespace {

namespace fs = std::filesystem;
using EventViewer::EVGeometryCache;
using EventViewer::FileStamp;
using evtest::TempWorkDir;

// As if written an hour ago: a file changed in the last seconds is never trusted.
void age(const std::string& path, long secondsAgo = 3600) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec - secondsAgo, 0}, {now.tv_sec - secondsAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void writeAged(const std::string& path, const std::vector<std::string>& lines,
               long secondsAgo = 3600) {
  evtest::writeLines(path, lines);
  age(path, secondsAgo);
}

// A parent file placing one tracker module file; all of it written an hour ago.
struct Geometry {
  TempWorkDir dir;
  std::string parent = dir.file("ParentGeometryFile.dat");
  std::string tracker = dir.file("Tracker0.dat");
  Geometry() {
    writeAged(parent, {"Module Tracker0.dat", "{", "  Position 0 0 100", "}"});
    writeAged(tracker, {"Dimensions 300 950 300"});
  }
  double trackerLength(const OskeModule& root) const {
    return root.findModulesByName("ParentGeometryFile.dat/Tracker0.dat")[0]->dimensions().y();
  }
};

// The tree is built again exactly when a file it came from changed in any of the ways a
// stamp tells, and not otherwise.
TEST(EVGeometryCache, RebuildsTheTreeOnlyWhenOneOfItsFilesChanged) {
  const struct {
    const char* name;
    std::function<void(Geometry&)> change;
    bool rebuilt;
    double length;  // of the tracker afterwards
  } cases[] = {
      {"nothing", [](Geometry&) {}, false, 950},
      {"read again", [](Geometry& g) { evtest::readFile(g.tracker); }, false, 950},
      {"module file, same size, older time",
       [](Geometry& g) { writeAged(g.tracker, {"Dimensions 300 951 300"}, 7200); }, true, 951},
      {"module file, other size",
       [](Geometry& g) { writeAged(g.tracker, {"Dimensions 300 1200.5 300"}); }, true, 1200.5},
      {"parent file replaced by another of the same bytes and time",
       [](Geometry& g) {
         const std::string copy = g.dir.file("copy");
         fs::copy_file(g.parent, copy);
         age(copy);
         fs::rename(copy, g.parent);
       },
       true, 950},
      {"module file just written",
       [](Geometry& g) { evtest::writeLines(g.tracker, {"Dimensions 300 960 300"}); }, true, 960},
  };
  std::vector<std::unique_ptr<Geometry>> geometries;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    geometries.push_back(std::make_unique<Geometry>());
  evtest::waitUntilChangesSettle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    Geometry& g = *geometries[i];
    EVGeometryCache cache;
    const auto first = cache.Geometry(g.parent);
    EXPECT_EQ(cache.geometryBuilds, 1);
    c.change(g);
    const auto second = cache.Geometry(g.parent);
    EXPECT_EQ(cache.geometryBuilds, c.rebuilt ? 2 : 1);
    EXPECT_EQ(second == first, !c.rebuilt);
    EXPECT_EQ(g.trackerLength(*second), c.length);
  }
}

TEST(EVGeometryCache, KeepsOneTreePerPathAndNothingFresh) {
  Geometry g;
  TempWorkDir other;
  writeAged(other.file("ParentGeometryFile.dat"), {"Module Tracker0.dat", "{", "}"});
  writeAged(other.file("Tracker0.dat"), {"Dimensions 1 2 3"});
  evtest::waitUntilChangesSettle();
  EVGeometryCache cache;
  cache.Geometry(g.parent);
  // Another path is another tree, and the first is built again after it.
  EXPECT_EQ(g.trackerLength(*cache.Geometry(other.file("ParentGeometryFile.dat"))), 2);
  cache.Geometry(g.parent);
  EXPECT_EQ(cache.geometryBuilds, 3);
  // A tree whose files changed in the last seconds is used once and not kept.
  writeAged(g.tracker, {"Dimensions 300 970 300"}, 0);
  cache.Geometry(g.parent);
  cache.Geometry(g.parent);
  EXPECT_EQ(cache.geometryBuilds, 5);
  // A build that fails keeps nothing and throws as the tree does.
  fs::remove(g.tracker);
  EXPECT_THROW(cache.Geometry(g.parent), std::exception);
  EXPECT_THROW(cache.Geometry(g.parent), std::exception);
}

// The stamp of the file at `path` now; another path's stamp when it cannot be opened.
FileStamp stampOf(const std::string& path) {
  FileStamp stamp;
  if (!FileStamp::Of(path, stamp)) stamp.path = "unopened " + path;
  return stamp;
}

TEST(EVGeometryCache, DetectorGeometryIsKeptWhileItsFileIsUnchanged) {
  TempWorkDir dir;
  const std::string path = dir.file("detgeom.heprep");
  const std::string chmodded = dir.file("chmodded.heprep");
  writeAged(path, {"<a/>"});
  writeAged(chmodded, {"<a/>"});
  evtest::waitUntilChangesSettle();
  FileStamp stamp;
  ASSERT_TRUE(FileStamp::Of(path, stamp));
  EVGeometryCache cache;
  EXPECT_EQ(cache.DetectorGeometry(stampOf(path)), nullptr);
  cache.KeepDetectorGeometry(stamp, std::make_shared<const std::string>("kept\n"));
  ASSERT_NE(cache.DetectorGeometry(stampOf(path)), nullptr);
  EXPECT_EQ(*cache.DetectorGeometry(stampOf(path)), "kept\n");
  EXPECT_EQ(cache.DetectorGeometry(stampOf(dir.file("other"))), nullptr);
  writeAged(path, {"<b/>"}, 60);  // same size, another time
  EXPECT_EQ(cache.DetectorGeometry(stampOf(path)), nullptr);
  // A file whose status changed, as when it is made unreadable, differs by its status alone.
  ASSERT_TRUE(FileStamp::Of(chmodded, stamp));
  cache.KeepDetectorGeometry(stamp, std::make_shared<const std::string>("kept\n"));
  ASSERT_NE(cache.DetectorGeometry(chmodded), nullptr);
  ASSERT_EQ(::chmod(chmodded.c_str(), 0600), 0);
  EXPECT_EQ(cache.DetectorGeometry(chmodded), nullptr);
  // Nothing just written is kept.
  evtest::writeLines(path, {"<c/>"});
  ASSERT_TRUE(FileStamp::Of(path, stamp));
  cache.KeepDetectorGeometry(stamp, std::make_shared<const std::string>("fresh\n"));
  EXPECT_EQ(cache.DetectorGeometry(stampOf(path)), nullptr);
}

}  // namespace
