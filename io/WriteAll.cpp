/*
 * Sends whole buffers to a descriptor, looping over short writes and interruptions. The list
 * overload gathers its pieces in a small array for writev, and falls back to the single-buffer
 * overload for long lists or one remaining piece. After an error, what was already sent stays
 * written and only the errno comes back.
 */
#include "io/WriteAll.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Io {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int writeAll(int fd, std::initializer_list<std::string_view> pieces) {
  constexpr std::size_t kMaxPieces = 16;
  // This bound also keeps the index into the fixed array below in range.
  if (pieces.size() > kMaxPieces || pieces.size() > IOV_MAX) {
    for (const std::string_view piece : pieces) {
      if (const int error = writeAll(fd, piece)) return error;
    }
    return 0;
  }
  iovec vector[kMaxPieces];
  int count = 0;
  for (const std::string_view piece : pieces) {
    // If all pieces are empty, count stays 0 and no system call is made.
    if (piece.empty()) continue;
    vector[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  // One piece goes by write(2): writev's vector costs a little more per call.
  if (count == 1)
    return writeAll(
        fd, std::string_view(static_cast<const char*>(vector[0].iov_base), vector[0].iov_len));
  iovec* next = vector;
  while (count > 0) {
    ssize_t n = ::writev(fd, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Skip what went out; a short write resumes inside the piece it stopped in.
    while (count > 0 && static_cast<std::size_t>(n) >= next->iov_len) {
      n -= static_cast<ssize_t>(next->iov_len);
      ++next;
      --count;
    }
    // For pieces of 5 and 7 bytes and n = 8, the first is skipped, n drops to 3, and the second
    // resumes 3 bytes in with 4 left.
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + n;
      next->iov_len -= static_cast<std::size_t>(n);
    }
  }
  return 0;
}

}  // namespace Io
