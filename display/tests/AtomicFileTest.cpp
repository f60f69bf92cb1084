#include "display/AtomicFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/display_atomic_XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() {
    for (const auto& name : entries(path)) std::remove((path + "/" + name).c_str());
    ::rmdir(path.c_str());
  }
};

TEST(AtomicFile, AppearsOnlyWhenCommitted) {
  TempDir dir;
  const std::string target = dir.path + "/a.svg";
  std::ofstream(target) << "old";
  {
    Display::AtomicFile file(target);
    file.write("new content");
    EXPECT_EQ(entries(dir.path).size(), 2u);  // the old file and the temporary one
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
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"a.svg"});
}

TEST(AtomicFile, LeavesNothingWhenAbandonedOrFailing) {
  TempDir dir;
  {
    Display::AtomicFile file(dir.path + "/b.svg");
    file.write("half");
  }
  EXPECT_TRUE(entries(dir.path).empty());
  // Renaming over a directory fails: the error names the target, the temporary file goes.
  ASSERT_EQ(::mkdir((dir.path + "/c.svg").c_str(), 0700), 0);
  try {
    Display::AtomicFile file(dir.path + "/c.svg");
    file.write("x");
    file.commit();
    ADD_FAILURE() << "committed over a directory";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot write " + dir.path + "/c.svg"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"c.svg"});
  ::rmdir((dir.path + "/c.svg").c_str());
  EXPECT_THROW(Display::AtomicFile(dir.path + "/no/such/dir/d.svg"), std::runtime_error);
}

}  // namespace
