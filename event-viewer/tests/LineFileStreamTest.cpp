#include <gtest/gtest.h>

#include <string>

#include "EVTestSupport.h"
#include "event-viewer/LineFileStream.h"

namespace {

using evtest::TempWorkDir;

TEST(LineFileStream, LinesReachTheFileWhenTheyEnd) {
  TempWorkDir dir;
  LineFileStream out;
  out.open(dir.file("a.txt"));
  ASSERT_TRUE(out.good());
  out.write("first ");
  out.write("half");
  EXPECT_EQ(evtest::readFile(dir.file("a.txt")), "");  // nothing of an unfinished line
  out.endLine();
  EXPECT_EQ(evtest::readFile(dir.file("a.txt")), "first half\n");
  out.writeLine("second");
  out.write("unfinished");
  out.close();  // the unfinished line is not lost
  EXPECT_TRUE(out.good());
  EXPECT_EQ(evtest::readFile(dir.file("a.txt")), "first half\nsecond\nunfinished\n");
}

TEST(LineFileStream, StateFollowsAnOutputFileStream) {
  TempWorkDir dir;
  {
    LineFileStream out;  // no file yet: still good, the first write fails it
    EXPECT_TRUE(out.good());
    out.writeLine("lost");
    EXPECT_FALSE(out.good());
    out.open(dir.file("b.txt"));  // a successful open clears the failure
    EXPECT_TRUE(out.good());
    out.open(dir.file("c.txt"));  // a file still open blocks the next
    EXPECT_FALSE(out.good());
    out.close();
    EXPECT_FALSE(out.is_open());
  }
  LineFileStream out;
  out.open(dir.file("no/such/dir/d.txt"));
  EXPECT_FALSE(out.good());
  out.close();
  EXPECT_FALSE(out.good());
  LineFileStream full;
  full.open("/dev/full");
  full.writeLine("x");
  EXPECT_FALSE(full.good());
}

}  // namespace

namespace {

// In memory the stream keeps what a file would get, byte for byte, and hands it over once.
TEST(LineFileStream, InMemoryKeepsWhatAFileWouldGet) {
  TempWorkDir dir;
  const auto writeAll = [](LineFileStream& out) {
    out.write("first ");
    out.write(std::string(70000, 'x'));  // longer than the first buffer
    out.endLine();
    out.writeLine("as it stands");
    out.write("unfinished");
    out.close();
  };
  LineFileStream file;
  file.open(dir.file("a.txt"));
  writeAll(file);
  LineFileStream memory;
  memory.openInMemory();
  EXPECT_TRUE(memory.is_open());
  writeAll(memory);
  EXPECT_TRUE(memory.good());
  EXPECT_FALSE(memory.is_open());
  EXPECT_EQ(memory.takeDocument(), evtest::readFile(dir.file("a.txt")));
  EXPECT_EQ(memory.takeDocument(), "");
  memory.writeLine("after close");  // as with a file: nothing open, the stream fails
  EXPECT_FALSE(memory.good());
  memory.openInMemory();  // and a new document clears that
  EXPECT_TRUE(memory.good());
  memory.open(dir.file("b.txt"));  // one document at a time
  EXPECT_FALSE(memory.good());
}

}  // namespace
