#ifndef TAVO_EVENT_VIEWER_DATAFILELOCK_H
#define TAVO_EVENT_VIEWER_DATAFILELOCK_H

#include <string>

#include "io/FileDescriptor.h"

namespace EventViewer {

// Holds the working directory's temporary data file ("data.heprep") for one export:
// an exclusive flock(2) on the lock file "data.heprep.lock" beside it, so exports that
// share a working directory (threads or processes) take turns instead of writing one
// file at once. Waits for the lock; the lock file is removed again on release.
class DataFileLock {
 public:
  static constexpr const char* fileName = "data.heprep.lock";

  DataFileLock();
  DataFileLock(const DataFileLock&) = delete;
  DataFileLock& operator=(const DataFileLock&) = delete;
  ~DataFileLock();

  bool held() const { return _fd.valid(); }
  // Why the lock could not be taken, "data.heprep.lock: <reason>"; empty when held.
  const std::string& error() const { return _error; }

 private:
  Io::FileDescriptor _fd;
  std::string _error;
};

}  // namespace EventViewer

#endif
