/*
 * Checks the small helpers around system calls: reading files, writing several pieces, running a
 * program, and the guards that clean up at the end of a scope. The tests work with real FIFOs,
 * pipes, device files and child processes, so the errors come from the kernel. Most helpers report
 * failure through a returned errno value or a result object, and the tests compare that value or
 * its text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "io/FileDescriptor.h"
#include "io/ReadFile.h"
#include "io/ScopeExit.h"
#include "io/Spawn.h"
#include "io/WriteAll.h"
#include "testsupport/TestSupport.h"

namespace {

using Io::ReadResult;
using Kind = TAVO::Status::Kind;
using TavoTest::TempDir;

TEST(ReadFile, ReadsRegularFilesWithinTheBoundAndRefusesTheRest) {
  TempDir dir;
  TavoTest::writeFile(dir.file("small"), "twelve bytes");
  TavoTest::writeFile(dir.file("empty"), "");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: must not block
  // The bound is inclusive: the 12-byte file passes at 12 and is refused at 11, and an empty file
  // passes even a bound of 0.
  const struct {
    std::string path;
    std::size_t maxSize;
    Kind kind;
    std::string text;
    std::string reason;
  } cases[] = {
      {dir.file("small"), 12, Kind::ok, "twelve bytes", ""},
      {dir.file("empty"), 0, Kind::ok, "", ""},
      {dir.file("small"), 11, Kind::refused, "",
       "larger (12 bytes) than the 11 bytes a test file may have"},
      {dir.file("fifo"), 100, Kind::refused, "", "a FIFO, not a regular file"},
      {dir.path().string(), 100, Kind::refused, "", "a directory, not a regular file"},
      {"/dev/null", 100, Kind::refused, "", "a character device, not a regular file"},
      {dir.file("missing"), 100, Kind::cannotOpen, "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ReadResult got = Io::readFile(c.path, c.maxSize, "a test file");
    EXPECT_EQ(got.status.kind(), c.kind);
    EXPECT_EQ(got.ok(), c.kind == Kind::ok);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.reason(), c.reason);
  }
  // One byte over the bound: 1048576 + 1 = 1048577. The bound itself is told as 1 MiB here, while
  // the 11 above is told in bytes.
  TavoTest::writeFile(dir.file("big"), std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(Io::readFile(dir.file("big"), 1 << 20, "a document").reason(),
            "larger (1048577 bytes) than the 1 MiB a document may have");
}

TEST(ReadAll, ReadsToTheEndOrSaysWhyNot) {
  TempDir dir;
  TavoTest::writeFile(dir.file("in"), "one\ntwo\n");
  const Io::FileDescriptor file(::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC));
  // What the string holds already must survive, because readAll appends.
  std::string text = "kept ";
  EXPECT_EQ(Io::readAll(file.get(), text), 0);
  EXPECT_EQ(text, "kept one\ntwo\n");
  // A directory can be opened for reading; it is the read that fails, with EISDIR.
  const Io::FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(Io::readAll(directory.get(), text), EISDIR);
}

// A pipe takes 64 KiB at a time when its reader is slow: the pieces still arrive whole and in
// order across short writes.
TEST(WriteAll, PiecesArriveInOrderAcrossShortWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Io::FileDescriptor reader(ends[0]), writer(ends[1]);
  const std::string a(100000, 'a'), b = "b", c(70000, 'c');
  std::string got;
  // The writer needs a process of its own: the 170001 bytes do not fit in the pipe, so a single
  // process would block in its write before it came to read.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child keeps only the writing end. It leaves through _exit, so that it does not run the
    // exit handlers and test reporting it inherited from the parent.
    reader.reset();
    ::_exit(Io::writeAll(writer.get(), {a, "", b, c}) == 0 ? 0 : 1);
  }
  // Without this the parent itself would hold the writing end open, and readAll would wait for an
  // end of file that never comes.
  writer.reset();
  EXPECT_EQ(Io::readAll(reader.get(), got), 0);
  int status = 0;
  // Waiting comes after reading: the other way round, the child could block on a full pipe while
  // the parent waits for it to end.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, a + b + c);
  // This device answers a write with ENOSPC, which tests both the single text and the list of
  // pieces.
  const Io::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(Io::writeAll(full.get(), "x"), ENOSPC);
  EXPECT_EQ(Io::writeAll(full.get(), {"x", "y"}), ENOSPC);
}

TEST(SpawnAndWait, RunsWithoutAShellAndTellsHowItEnded) {
  const struct {
    std::vector<std::string> args;
    // Separates a program that could not be run, described by the system's error text, from one
    // that ran and failed.
    bool started;
    bool succeeded;
    std::string describe;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, true, true, "exit status 0"},
      {{"/bin/sh", "-c", "exit 3"}, true, false, "exit status 3"},
      {{"/bin/sh", "-c", "kill -9 $$"}, true, false, "killed by signal 9"},
      // One argument, however it looks: no shell splits or expands it.
      {{"/bin/test", "a b; exit 1", "=", "a b; exit 1"}, true, true, "exit status 0"},
      {{"/no/such/program"}, false, false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args.back() : ""));
    const Io::SpawnResult ran = Io::spawnAndWait(c.args);
    EXPECT_EQ(ran.started, c.started);
    EXPECT_EQ(ran.succeeded(), c.succeeded);
    EXPECT_EQ(ran.describe(), c.describe);
  }
}

TEST(Guards, CloseAndRunOnEveryPath) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    Io::FileDescriptor a(ends[0]);
    Io::FileDescriptor b(std::move(a));
    // The moved-from guard must give up the number; otherwise both would close it, and the second
    // close could hit a descriptor opened since.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), ends[0]);
    EXPECT_EQ(Io::FileDescriptor(ends[1]).close(), 0);
  }
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);  // closed by the guard that held it last
  int runs = 0;
  {
    Io::ScopeExit count([&runs] { ++runs; });
    Io::ScopeExit dismissed([&runs] { runs += 10; });
    dismissed.dismiss();
  }
  // The first guard adds 1 and the dismissed one would add 10, so 1 means one run of the first and
  // none of the other; 11 would mean that dismiss had no effect.
  EXPECT_EQ(runs, 1);
}

}  // namespace
