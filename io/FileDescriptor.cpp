#include "io/FileDescriptor.h"

#include <cerrno>

namespace Io {

int FileDescriptor::close() {
  if (_fd < 0) return EBADF;
  const int fd = release();
  // Linux frees the descriptor even when close reports EINTR; retrying could close another.
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

}  // namespace Io
