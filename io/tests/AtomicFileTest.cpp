/*
 * Exercises a file writer that collects output in a temporary file and shows it at the final name
 * only after commit. Both kinds of temporary are covered, the hidden named one and the unnamed
 * one. The usual order is construct, write, commit, and an object that goes out of scope
 * uncommitted must leave the directory as it was. That is why the tests compare directory listings
 * as well as file contents. The expected error texts end in the system's own wording for the errno
 * value.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include <regex>
#include <set>

#include "io/AtomicFile.h"
#include "testsupport/TestSupport.h"

namespace {

using Io::AtomicFile;
using TavoTest::TempWorkDir;
namespace fs = std::filesystem;
// Whole listings are compared below, so the names must come in a repeatable order, such as "plain"
// before "taken.heprep".
const auto names = TavoTest::fileNames;

TEST(AtomicFile, FinalNameAppearsOnlyOnCommit) {
  TempWorkDir dir;
  const std::string final = dir.file("out.heprep");
  {
    AtomicFile out(final);
    ASSERT_TRUE(out.is_open()) << out.errorText();
    EXPECT_TRUE(out.write("first\n"));
    EXPECT_FALSE(fs::exists(final));
    // The temporary file is a hidden sibling named after the final file.
    EXPECT_EQ(fs::path(out.tempPath()).parent_path(), dir.path());
    const std::string tempName = fs::path(out.tempPath()).filename();
    // With start position 0, rfind can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(tempName.rfind(".out.heprep.tmp.", 0), 0u) << tempName;
    // The prefix has 16 characters, so the whole name has 24; the last eight are what tells one
    // temporary from another.
    EXPECT_EQ(tempName.size(), std::string(".out.heprep.tmp.").size() + 8);
    EXPECT_TRUE(out.write("second\n"));
    EXPECT_TRUE(out.commit());
    EXPECT_FALSE(out.failed());
  }
  EXPECT_EQ(TavoTest::readFile(final), "first\nsecond\n");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.heprep"});
  struct stat st {};
  ASSERT_EQ(::stat(final.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process: a file created by another thread in between would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this asks for 0644, not the 0600 that mkstemp gives a new file.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // an ordinary new file's permissions
}

TEST(AtomicFile, UncommittedOrReopenedFileLeavesTheOldOneAlone) {
  TempWorkDir dir;
  const std::string final = dir.file("out.heprep");
  TavoTest::writeLines(final, {"old"});
  {
    AtomicFile out(final);
    out.write("new, unfinished");
  }  // gone without commit: a killed export
  {
    AtomicFile out(final);
    out.write("new, given up");
    const std::string first = out.tempPath();
    ASSERT_TRUE(out.open(final));  // a second open drops the first temporary file
    EXPECT_FALSE(fs::exists(first));
  }
  // Both objects have been destroyed uncommitted by now, so the old text must be whole and neither
  // temporary may remain.
  EXPECT_EQ(TavoTest::readFile(final), "old\n");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.heprep"});
}

TEST(AtomicFile, LinkAtTheFinalNameIsReplacedNotFollowed) {
  TempWorkDir dir;
  TavoTest::writeLines(dir.file("victim"), {"keep me"});
  // The targets are relative and so resolve from the directory that holds the link: one leads to
  // the file written above, the other to a directory that does not exist.
  const struct {
    const char* name;
    const char* target;
  } cases[] = {{"to-file.heprep", "victim"}, {"dangling.heprep", "nowhere/new-file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string final = dir.file(c.name);
    fs::create_symlink(c.target, final);
    AtomicFile out(final);
    out.write("event\n");
    ASSERT_TRUE(out.commit()) << out.errorText();
    // A rename replaces the link itself. Opening the final name for writing would have gone
    // through it and overwritten the victim instead.
    EXPECT_FALSE(fs::is_symlink(final));
    EXPECT_EQ(TavoTest::readFile(final), "event\n");
  }
  EXPECT_EQ(TavoTest::readFile(dir.file("victim")), "keep me\n");
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST(AtomicFile, FailuresLeaveNothingAndSayWhy) {
  TempWorkDir dir;
  TavoTest::writeLines(dir.file("plain"), {"x"});
  fs::create_directory(dir.file("taken.heprep"));
  // Linux file systems commonly allow 255 bytes in a name, so 300 cannot become a directory entry.
  const std::string longName(300, 'n');
  const struct {
    std::string final;
    // Tells a failure at open from one that shows only at commit. A directory at the final name
    // does not hinder a sibling temporary, so only the rename fails. The long name opens too, so
    // the temporary's name cannot contain all of it.
    bool opens;
    std::string errorText;
  } cases[] = {
      {dir.file("missing/out.heprep"), false,
       "cannot create a temporary file in its directory: No such file or directory"},
      {dir.file("plain/out.heprep"), false,
       "cannot create a temporary file in its directory: Not a directory"},
      {dir.file("taken.heprep"), true,
       "cannot rename the temporary file into place: Is a directory"},
      {dir.file(longName), true, "cannot rename the temporary file into place: File name too long"},
      {dir.file("sub/"), false, "cannot create a file named by a directory path: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final);
    AtomicFile out(c.final);
    EXPECT_EQ(out.is_open(), c.opens);
    // Writing goes on even where the open failed: commit must still return false, and the text
    // must still name the first failure, not a later one caused by it.
    out.write("data\n");
    EXPECT_FALSE(out.commit());
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.errorText(), c.errorText);
  }
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"plain", "taken.heprep"}));
  EXPECT_TRUE(fs::is_empty(dir.file("taken.heprep")));
}

TEST(AtomicFile, FullFileSystemFailsTheWriteAndRemovesThePart) {
  TempWorkDir dir;
  const std::string final = dir.file("out.heprep");
  // The file-size limit stands in for a full disk: writes past it fail with EFBIG.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write past the limit returns an error; by default the signal would
  // end the test process.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are carried out of the scope so that the limit and the handler are restored before
  // they are checked: the limit holds for every regular file the process writes, a test log
  // included. Starting with true keeps the check from passing by default.
  bool committed = true;
  std::string error;
  {
    AtomicFile out(final);
    // Twenty lines of 11 bytes make 220, well past the limit of 100. The single results are
    // ignored, since the failure must still be known at commit.
    for (int i = 0; i < 20; ++i) out.write("0123456789\n");
    committed = out.commit();
    error = out.errorText();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(committed);
  EXPECT_EQ(error, "cannot write: File too large");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AtomicFile, OwnWriterFailureAndTwoWritersOfOneName) {
  TempWorkDir dir;
  const std::string final = dir.file("out.heprep");
  {
    AtomicFile out(final);
    ASSERT_GE(out.fd(), 0);
    // A caller may write through the descriptor directly. The writer cannot see how such writes
    // end, so the caller has to report an error itself with fail.
    ASSERT_EQ(::write(out.fd(), "by fd\n", 6), 6);
    // The six bytes did reach the temporary file, yet after this call both write and commit must
    // refuse, and the text comes from the errno passed in.
    out.fail(ENOSPC);
    EXPECT_FALSE(out.write("more"));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.errorText(), "cannot write: No space left on device");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Two writers of one event file each get a file of their own; the last commit wins
  // whole, with nothing of the other mixed in.
  AtomicFile first(final), second(final);
  ASSERT_NE(first.tempPath(), second.tempPath());
  for (int i = 0; i < 100; ++i) {
    first.write("first\n");
    second.write("second\n");
  }
  // The order of the commits decides, not that of the opens: the second commit replaces the file
  // that the first has just put there.
  EXPECT_TRUE(first.commit());
  EXPECT_TRUE(second.commit());
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "second\n";
  EXPECT_EQ(TavoTest::readFile(final), expected);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.heprep"});
}

// Unnamed: nothing shows in the directory until the file is whole, whatever stood at the
// final name before, and a failure leaves nothing either.
TEST(AtomicFile, UnnamedTemporaryAppearsWholeOrNotAtAll) {
  TempWorkDir dir;
  TavoTest::writeLines(dir.file("victim"), {"keep me"});
  const struct {
    const char* name;
    const char* before;  // "file", a link's target, or nothing
  } cases[] = {{"fresh.heprep", nullptr},
               {"old.heprep", "file"},
               {"to-file.heprep", "victim"},
               {"dangling.heprep", "nowhere/new-file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string final = dir.file(c.name);
    if (c.before && std::string(c.before) == "file") {
      TavoTest::writeLines(final, {"old"});
    } else if (c.before) {
      fs::create_symlink(c.before, final);
    }
    // Taken after the setup, so it holds this case's old file or link as well as the results of
    // the earlier cases.
    const std::vector<std::string> listed = names(dir.path());
    {
      // Given up before the real writer starts; a trace of it would show in the listing compared
      // below.
      AtomicFile abandoned(final, AtomicFile::Temporary::Unnamed);
      abandoned.write("given up\n");
    }
    AtomicFile out(final, AtomicFile::Temporary::Unnamed);
    ASSERT_TRUE(out.is_open()) << out.errorText();
    out.write({"event", "\n"});
    EXPECT_TRUE(out.tempPath().empty());
    // Checked while data is written but not committed: the listing must be the same as before
    // either object existed.
    EXPECT_EQ(names(dir.path()), listed);
    ASSERT_TRUE(out.commit()) << out.errorText();
    EXPECT_FALSE(fs::is_symlink(final));
    EXPECT_EQ(TavoTest::readFile(final), "event\n");
  }
  EXPECT_EQ(TavoTest::readFile(dir.file("victim")), "keep me\n");
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));
  struct stat st {};
  // This is the case that had nothing at the final name before, so the permissions come from the
  // new file alone.
  ASSERT_EQ(::stat(dir.file("fresh.heprep").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  fs::create_directory(dir.file("taken.heprep"));
  const std::vector<std::string> before = names(dir.path());
  // Two different steps can fail at commit. A hard link never replaces an existing entry, so a
  // taken name ends in a rename and gives the rename's text, while the 300-character name already
  // fails at the link.
  const struct {
    std::string final;
    std::string errorText;
  } failures[] = {
      {dir.file("missing/out.heprep"),
       "cannot create a temporary file in its directory: No such file or directory"},
      {dir.file("taken.heprep"), "cannot rename the temporary file into place: Is a directory"},
      {dir.file(std::string(300, 'n')), "cannot link the file into place: File name too long"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.final);
    AtomicFile out(c.final, AtomicFile::Temporary::Unnamed);
    out.write("data\n");
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.errorText(), c.errorText);
  }
  // The missing directory must not have been created, and the step that renames must not leave a
  // name of its own behind.
  EXPECT_EQ(names(dir.path()), before);
}

// Every temporary name of every kind of output has the one pattern the sweeps look for, and a
// process does not repeat one.
TEST(AtomicFile, TemporaryNamesFollowTheOnePattern) {
  TempWorkDir dir;
  // A dot, at least one character, ".tmp." and then exactly eight letters or digits up to the end.
  const std::regex sweep(R"(^\..+\.tmp\.[A-Za-z0-9]{8}$)");
  std::set<std::string> seen;
  for (const char* name : {"index.html", "a.svg", "OSKEEvent_1_2_3.heprep", "x.gz"}) {
    for (int i = 0; i < 50; ++i) {
      // Each object is gone before the next is made, so a repeated name would not collide on disk;
      // only the set can notice it.
      AtomicFile out(dir.file(name));
      ASSERT_TRUE(out.is_open()) << out.errorText();
      const std::string temp = fs::path(out.tempPath()).filename();
      EXPECT_TRUE(std::regex_match(temp, sweep)) << temp;
      EXPECT_EQ(temp.rfind("." + std::string(name) + ".tmp.", 0), 0u) << temp;
      // The set is shared by the four names, so the endings of all 200 temporaries must differ,
      // even between different final names. The second member is false when the ending was there
      // already.
      EXPECT_TRUE(seen.insert(temp.substr(temp.size() - 8)).second) << temp;
    }
  }
  // The pieces of one write reach the file in order, empty ones included.
  AtomicFile out(dir.file("late.heprep"));
  EXPECT_TRUE(out.write({"one ", "", "piece\n"}));
  EXPECT_TRUE(out.commit()) << out.errorText();
  EXPECT_EQ(TavoTest::readFile(dir.file("late.heprep")), "one piece\n");
}

}  // namespace
