/*
 * Loads file contents into strings, either a size-limited regular file by path or whatever remains
 * on an open descriptor. readFile opens first and then examines the descriptor, so its checks and
 * its reads concern the same file even if the path is replaced meanwhile. Its early exits go
 * through failed(), which leaves the text empty.
 */
#include "io/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "io/FileDescriptor.h"

namespace Io {

std::string fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

namespace {

// Only whole mebibytes are shortened: 2097152 gives "2 MiB", 1572864 stays "1572864 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes >= (std::size_t(1) << 20) && bytes % (std::size_t(1) << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

ReadResult failed(TAVO::Status::Kind kind, std::string reason) {
  ReadResult result;
  result.status = TAVO::Status::Failed(std::move(reason), kind);
  return result;
}

}  // namespace

ReadResult readFile(const std::string& path, std::size_t maxSize, const std::string& what) {
  using Kind = TAVO::Status::Kind;
  // The kind of file is unknown until after the open, so O_NOCTTY keeps a terminal at this path
  // from becoming the controlling one.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return failed(Kind::cannotOpen, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(Kind::cannotOpen, std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return failed(Kind::refused, fileKind(st.st_mode) + ", not a regular file");
  // A file of exactly maxSize bytes passes. Testing before the resize bounds the allocation by the
  // caller's limit.
  if (static_cast<unsigned long long>(st.st_size) > maxSize) {
    return failed(Kind::refused, "larger (" + std::to_string(st.st_size) + " bytes) than the " +
                                     sizeText(maxSize) + " " + what + " may have");
  }
  ReadResult result;
  std::string& text = result.text;
  // One byte more than the size, to see a file that grows while it is read.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), &text[got], text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Kind::cannotOpen, std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  // With st_size 10 the buffer has 11 bytes: an unchanged file ends at got 10, a grown one reaches
  // 11, and a shortened one stops below 10.
  if (got != static_cast<std::size_t>(st.st_size))
    return failed(Kind::refused, "the file changed while it was read");
  text.resize(got);
  return result;
}

int readAll(int fd, std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Bytes appended before a failing read stay in text, so an error return can come with partial
    // content.
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace Io
