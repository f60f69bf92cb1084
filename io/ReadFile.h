#ifndef TAVO_IO_READFILE_H
#define TAVO_IO_READFILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/Status.h"

namespace Io {

// The outcome of readFile: the text when ok; else why not, without the path (the caller
// names the file in its own message). The reason is the system's for cannotOpen (and for a
// failed read); what is wrong with the file for refused ("a FIFO, not a regular file",
// "larger (...) than the ...").
struct ReadResult {
  TAVO::Status status;
  std::string text;

  bool ok() const { return status.ok(); }
  const std::string& reason() const { return status.reason(); }
};

// Reads the whole regular file at `path`, of at most `maxSize` bytes. It is opened
// non-blocking, so that a FIFO without a writer cannot hold the caller at the open, and
// anything but a regular file is refused before a byte is read; a file that changes size
// while it is read is refused too. `what` names the kind of file in the size message
// ("a detector-geometry document").
ReadResult readFile(const std::string& path, std::size_t maxSize, const std::string& what);

// "a directory", "a FIFO", ...: what a file of this st_mode is, for the refusal of anything
// but a regular file.
std::string fileKind(mode_t mode);

// Appends what is left to read on `fd` to `text`, up to its end: 0, or the errno that stopped it
// (EISDIR for a directory opened for reading).
int readAll(int fd, std::string& text);

}  // namespace Io

#endif
