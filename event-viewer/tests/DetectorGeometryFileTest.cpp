#include "event-viewer/DetectorGeometryFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "EVTestSupport.h"

namespace {

using EventViewer::DetectorGeometryFile;
using Result = DetectorGeometryFile::Result;

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(DetectorGeometryFile, ReadsTheShippedDocumentWhole) {
  const std::string path = std::string(TAVO_SOURCE_DIR) + "/data/DetectorGeometry.heprep";
  std::string text, reason;
  ASSERT_EQ(DetectorGeometryFile::read(path, text, reason), Result::ok) << reason;
  EXPECT_EQ(text, evtest::readFile(path));
  EXPECT_EQ(reason, "");
}

// A changed file is judged again.
TEST(DetectorGeometryFile, ChangedFileIsCheckedAgain) {
  evtest::TempWorkDir dir;
  const std::string path = dir.file("g.heprep");
  const std::string good = "<heprep:heprep xmlns:heprep=\"x\">\n</heprep:heprep>\n";
  const std::string bad = "<heprep:heprep xmlns:heprep=\"x\">\n</heprep:hepreX>\n";
  ASSERT_EQ(good.size(), bad.size());
  const struct {
    const std::string& content;
    Result result;
  } steps[] = {{good, Result::ok}, {good, Result::ok}, {bad, Result::refused}, {good, Result::ok}};
  for (const auto& step : steps) {
    writeFile(path, step.content);
    std::string text, reason;
    EXPECT_EQ(DetectorGeometryFile::read(path, text, reason), step.result) << reason;
    EXPECT_EQ(text, step.result == Result::ok ? step.content : "");
  }
}

TEST(DetectorGeometryFile, RefusesAFileAboveTheSizeLimit) {
  evtest::TempWorkDir dir;
  const std::string path = dir.file("huge.heprep");
  writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), DetectorGeometryFile::maxSize + 1), 0);  // sparse
  std::string text, reason;
  EXPECT_EQ(DetectorGeometryFile::read(path, text, reason), Result::refused);
  EXPECT_EQ(reason,
            "larger (67108865 bytes) than the 64 MiB a detector-geometry document may have");
  EXPECT_EQ(text, "");
}

}  // namespace
