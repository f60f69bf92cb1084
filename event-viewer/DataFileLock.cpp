#include "event-viewer/DataFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace EventViewer {

DataFileLock::DataFileLock() {
  for (;;) {
    Io::FileDescriptor fd(::open(fileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      _status = TAVO::Status::Failed(std::string(fileName) + ": " + std::strerror(errno));
      return;
    }
    int locked = 0;
    while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      _status = TAVO::Status::Failed(std::string(fileName) + ": " + std::strerror(errno));
      return;
    }
    // The holder before us removes the file when it is done; a lock on a removed file
    // guards nothing, so take the one that is there now.
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd.get(), &mine) == 0 && ::lstat(fileName, &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
      _fd = std::move(fd);
      return;
    }
  }
}

DataFileLock::~DataFileLock() {
  // Removed while still held, so that a waiter on this file tries again (above).
  if (_fd.valid()) ::unlink(fileName);
}

}  // namespace EventViewer
