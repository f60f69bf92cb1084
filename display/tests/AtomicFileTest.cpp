/*
 * Checks on a real directory that a write through AtomicFile is all or nothing: the content goes
 * to a second file, commit() puts it in the target's place, and without a successful commit only
 * what was there before remains. The tests list the directory to catch temporary files left
 * behind.
 */
#include "display/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace {

// The names in a directory, as a list.
std::vector<std::string> entries(const TavoTest::TempDir& dir) {
  return TavoTest::fileNames(dir.path());
}

TEST(AtomicFile, AppearsOnlyWhenCommitted) {
  TavoTest::TempDir dir;
  const std::string target = dir.path().string() + "/a.svg";
  // The unnamed stream closes at the end of this statement, so the old content is on disk before
  // the new file is begun.
  std::ofstream(target) << "old";
  {
    Display::AtomicFile file(target);
    file.write("new content");
    EXPECT_EQ(entries(dir).size(), 2u);  // the old file and the temporary one
    // A reader that opens the target between write() and commit() still gets the old content.
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "old");
    file.commit();
  }
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "new content");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"a.svg"});
}

TEST(AtomicFile, LeavesNothingWhenAbandonedOrFailing) {
  TavoTest::TempDir dir;
  {
    Display::AtomicFile file(dir.path().string() + "/b.svg");
    file.write("half");
  }
  EXPECT_TRUE(entries(dir).empty());
  // Renaming over a directory fails: the error names the target, the temporary file goes.
  ASSERT_EQ(::mkdir((dir.path().string() + "/c.svg").c_str(), 0700), 0);
  try {
    // Declared inside the try block, so it is destroyed before the handler runs and its temporary
    // file is gone when the directory is listed below.
    Display::AtomicFile file(dir.path().string() + "/c.svg");
    file.write("x");
    file.commit();
    ADD_FAILURE() << "committed over a directory";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write " + dir.path().string() + "/c.svg"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{"c.svg"});
  ::rmdir((dir.path().string() + "/c.svg").c_str());
  // Here the constructor itself throws, before anything is written.
  EXPECT_THROW(Display::AtomicFile(dir.path().string() + "/no/such/dir/d.svg"), std::runtime_error);
}

}  // namespace
