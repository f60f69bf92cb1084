/*
 * Tests how a detector-geometry document is read from disk and judged through the returned Status.
 * A good file gives ok, an empty reason and the file's exact text, while a refused one leaves the
 * text empty.
 */
#include "event-viewer/DetectorGeometryFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "EVTestSupport.h"

namespace {

using EventViewer::DetectorGeometryFile;
using Kind = TAVO::Status::Kind;

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(DetectorGeometryFile, ReadsTheShippedDocumentWhole) {
  const std::string path = std::string(TAVO_SOURCE_DIR) + "/data/DetectorGeometry.heprep";
  std::string text;
  const TAVO::Status read = DetectorGeometryFile::read(path, text);
  ASSERT_TRUE(read) << read.reason();
  EXPECT_EQ(text, evtest::readFile(path));
  EXPECT_EQ(read.reason(), "");
}

// A changed file is judged again.
TEST(DetectorGeometryFile, ChangedFileIsCheckedAgain) {
  evtest::TempWorkDir dir;
  const std::string path = dir.file("g.heprep");
  const std::string good = "<heprep:heprep xmlns:heprep=\"x\">\n</heprep:heprep>\n";
  const std::string bad = "<heprep:heprep xmlns:heprep=\"x\">\n</heprep:hepreX>\n";
  // The two documents differ in one letter of the closing tag and have equal length, so a change
  // cannot be noticed by file size alone.
  ASSERT_EQ(good.size(), bad.size());
  // The second good step reads unchanged content again, and the last one shows that a refusal does
  // not stick to the path.
  const struct {
    const std::string& content;
    Kind kind;
  } steps[] = {{good, Kind::ok}, {good, Kind::ok}, {bad, Kind::refused}, {good, Kind::ok}};
  for (const auto& step : steps) {
    writeFile(path, step.content);
    std::string text;
    const TAVO::Status read = DetectorGeometryFile::read(path, text);
    EXPECT_EQ(read.kind(), step.kind) << read.reason();
    EXPECT_EQ(bool(read), step.kind == Kind::ok);
    EXPECT_EQ(text, step.kind == Kind::ok ? step.content : "");
  }
}

TEST(DetectorGeometryFile, RefusesAFileAboveTheSizeLimit) {
  evtest::TempWorkDir dir;
  const std::string path = dir.file("huge.heprep");
  writeFile(path, "");
  // One byte past the limit: 64 MiB is 67108864 bytes, hence the 67108865 in the expected reason.
  ASSERT_EQ(::truncate(path.c_str(), DetectorGeometryFile::maxSize + 1), 0);  // sparse
  std::string text;
  const TAVO::Status read = DetectorGeometryFile::read(path, text);
  EXPECT_EQ(read.kind(), Kind::refused);
  EXPECT_EQ(read.reason(),
            "larger (67108865 bytes) than the 64 MiB a detector-geometry document may have");
  EXPECT_EQ(text, "");
}

}  // namespace
