#ifndef TAVO_LIVE_DIRECTORYWATCHER_H
#define TAVO_LIVE_DIRECTORYWATCHER_H

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Live {

class WatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds the event files that appear in a directory, once each and only when complete. The
// writers put a file in place with a rename from a hidden temporary name (the export's
// "." + name + ".tmp." + 8 characters, the packers' "." + name + ".XXXX.partial"), so a
// name that begins with '.' is never taken; a file linked in whole from a file without a
// name (the export's unnamed temporary) is taken when it appears with its last line; a file
// written in place is taken when it is closed (inotify) or, when scanned, once it has not
// changed for a second. Only regular files
// (not links) named *.heprep, *.heprep.gz or *.zip are event files.
//
// inotify does not see what other machines write to a network file system, so there (NFS,
// SMB, FUSE mounts), or when inotify cannot be had, the directory is scanned every second.
class DirectoryWatcher {
 public:
  enum class Mode { Inotify, Scan };
  // Throws WatchError when the directory cannot be read.
  DirectoryWatcher(std::filesystem::path directory, Mode wanted);
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  Mode mode() const { return mode_; }
  // Why it scans when inotify was asked for; empty otherwise.
  const std::string& scanReason() const { return scanReason_; }

  // The event files there now, the newest `limit` of them, oldest first.
  std::vector<std::filesystem::path> Existing(std::size_t limit);
  // The files that became complete since the last call, in the order seen; returns after at
  // most `wait`, or at once when stopFd is readable (then `stopped` is set).
  std::vector<std::filesystem::path> Next(int stopFd, std::chrono::milliseconds wait,
                                          bool& stopped);

  static bool IsEventFileName(std::string_view name);

 private:
  struct Seen {
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0;  // ns
    bool taken = false;
  };
  std::map<std::string, Seen> list() const;
  std::vector<std::filesystem::path> scan();

  std::filesystem::path directory_;
  Mode mode_;
  std::string scanReason_;
  int inotify_ = -1;
  std::map<std::string, Seen> scanned_;
  // Files taken when they appeared, until their close (if any) is seen.
  std::deque<std::pair<std::string, Seen>> created_;
  std::chrono::steady_clock::time_point nextScan_;
};

}  // namespace Live

#endif
