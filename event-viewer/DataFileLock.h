#ifndef TAVO_EVENT_VIEWER_DATAFILELOCK_H
#define TAVO_EVENT_VIEWER_DATAFILELOCK_H

#include <string>

#include "base/Status.h"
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

  // Ok when held; else why the lock could not be taken, "data.heprep.lock: <reason>".
  const TAVO::Status& status() const { return _status; }

 private:
  Io::FileDescriptor _fd;
  TAVO::Status _status;
};

}  // namespace EventViewer

#endif
