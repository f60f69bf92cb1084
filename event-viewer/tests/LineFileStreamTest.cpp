#include <gtest/gtest.h>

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

TEST(WholeFileReader, ReadsFilesAndRefusesWhatIsNoFile) {
  TempWorkDir dir;
  evtest::writeLines(dir.file("in.txt"), {"one", "two"});
  std::string text;
  WholeFileReader in(dir.file("in.txt"));
  ASSERT_TRUE(in.is_open());
  EXPECT_TRUE(in.read(text));
  EXPECT_EQ(text, "one\ntwo\n");
  EXPECT_FALSE(WholeFileReader(dir.file("missing")).is_open());
  WholeFileReader directory(dir.path().string());
  ASSERT_TRUE(directory.is_open());
  EXPECT_FALSE(directory.read(text));
}

}  // namespace

namespace {

TEST(LineFileStream, TerminatedLinesAreWrittenAsTheyStand) {
  TempWorkDir dir;
  LineFileStream out;
  out.open(dir.file("t.txt"));
  out.writeTerminatedLine("whole\n");
  out.writeTerminatedLine("no newline");  // still ends as a line
  out.write("pending ");
  out.writeTerminatedLine("joins the pending piece\n");
  out.close();
  EXPECT_EQ(evtest::readFile(dir.file("t.txt")),
            "whole\nno newline\npending joins the pending piece\n");
  LineFileStream closed;
  closed.writeTerminatedLine("lost\n");
  EXPECT_FALSE(closed.good());
}

}  // namespace
