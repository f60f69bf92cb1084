/*
 * Turns inotify events or repeated directory listings into paths of finished event files. The
 * constructor settles the mode and sets up the watch, so files that arrive before the first Next
 * are already queued. In scan mode Existing records what is there as taken, and each later scan
 * compares with that record; without it the first Next reports the old files too. Next does the
 * waiting for both modes and also listens to stopFd. No lock guards the members, so calls on one
 * object must not overlap.
 */
#include "live/DirectoryWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace Live {

namespace fs = std::filesystem;

namespace {

// The sizes are compared first because the subtraction would wrap for a text shorter than the
// ending.
bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// File systems whose changes from other machines inotify never reports.
const char* networkFileSystem(long type) {
  // Where long has 32 bits, a value such as 0xFF534D42 arrives negative; the cast makes it equal
  // to the constant again.
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:
      return "NFS";
    case 0x517B:
      return "SMB";
    case 0xFF534D42:
      return "CIFS";
    case 0xFE534D42:
      return "SMB2";
    case 0x65735546:
      return "FUSE";
    case 0x01021997:
      return "9P";
    case 0x47504653:
      return "GPFS";
    case 0x0BD00BD0:
      return "Lustre";
    case 0x00C36400:
      return "CephFS";
    default:
      return nullptr;
  }
}

long long nanoseconds(const struct timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A document that has its last line. A file linked in whole (an unnamed temporary) is only
// announced as created; a file created in place is announced too, when still empty or half
// written, and is taken when it is closed.
bool endsLikeADocument(const char* path) {
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  // The type is then checked on the open descriptor, so the name cannot change its meaning in
  // between.
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  char tail[64];
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // Only the last 64 bytes are read: a file of 1000 bytes is read from 936, one of 40 from 0.
    const off_t from = std::max<off_t>(0, info.st_size - static_cast<off_t>(sizeof tail));
    got = ::pread(fd, tail, sizeof tail, from);
  }
  ::close(fd);
  if (got <= 0) return false;
  std::string_view text(tail, static_cast<std::size_t>(got));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // The root's end tag, under whatever namespace prefix the writer chose.
  const std::size_t open = text.rfind("</");
  if (open == std::string_view::npos || !endsWith(text, "heprep>")) return false;
  // Drops the two opening characters and the seven of the closing name with its bracket. An end
  // tag for heprep:heprep has 16 characters, so 16 - 2 - 7 = 7 remain, the prefix with its colon;
  // without a prefix nothing remains. The length cannot wrap, because the two parts cannot
  // overlap.
  const std::string_view tag = text.substr(open + 2, text.size() - open - 2 - 7);
  // A longer name such as myheprep leaves "my", which has no colon at its end and is refused.
  return (tag.empty() || tag.back() == ':') &&
         tag.find_first_of(" \t\r\n<>/") == std::string_view::npos;
}

// The wall clock, not the steady one, because the result is compared with modification times.
long long nowNanoseconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

}  // namespace

bool DirectoryWatcher::IsEventFileName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return endsWith(name, ".heprep") || endsWith(name, ".heprep.gz") || endsWith(name, ".zip");
}

DirectoryWatcher::DirectoryWatcher(fs::path directory, Mode wanted)
    : directory_(std::move(directory)), mode_(wanted) {
  struct stat info {};
  if (::stat(directory_.c_str(), &info) != 0) {
    throw WatchError(directory_.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) throw WatchError(directory_.string() + ": not a directory");
  // Listing needs read permission, and looking up the entries' inodes needs search permission.
  if (::access(directory_.c_str(), R_OK | X_OK) != 0) {
    throw WatchError(directory_.string() + ": cannot read the directory: " + std::strerror(errno));
  }
  if (mode_ == Mode::Scan) return;
  struct statfs fsInfo {};
  // A failing statfs is no error here; inotify is then simply tried.
  if (::statfs(directory_.c_str(), &fsInfo) == 0) {
    if (const char* network = networkFileSystem(fsInfo.f_type)) {
      mode_ = Mode::Scan;
      scanReason_ = std::string("it is on ") + network + ", which inotify does not watch";
      return;
    }
  }
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A rename into place, a close after writing and a creation are watched. The last is needed for
  // a file linked in whole, which brings neither of the other two.
  if (inotify_ >= 0 && ::inotify_add_watch(inotify_, directory_.c_str(),
                                           IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) >= 0) {
    return;
  }
  // The reason is taken before the close, which could change errno.
  scanReason_ = std::string("inotify: ") + std::strerror(errno);
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
  mode_ = Mode::Scan;
}

DirectoryWatcher::~DirectoryWatcher() {
  if (inotify_ >= 0) ::close(inotify_);
}

std::map<std::string, DirectoryWatcher::Seen> DirectoryWatcher::list() const {
  std::map<std::string, Seen> found;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return found;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsEventFileName(entry->d_name)) continue;
    struct stat info {};
    // Looks the name up in the directory that is open. A file that vanished since it was listed is
    // skipped, and a link is seen as a link and so fails the next test.
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    found[entry->d_name] = {static_cast<unsigned long long>(info.st_ino),
                            static_cast<long long>(info.st_size), nanoseconds(info.st_mtim), false};
  }
  ::closedir(dir);
  return found;
}

std::vector<fs::path> DirectoryWatcher::Existing(std::size_t limit) {
  std::map<std::string, Seen> found = list();
  std::vector<std::pair<long long, std::string>> order;
  for (const auto& [name, seen] : found) order.emplace_back(seen.modified, name);
  std::sort(order.begin(), order.end());
  // The order is oldest first, so the surplus goes from the front: of 5 files with a limit of 2,
  // the first 3 are dropped.
  if (order.size() > limit) order.erase(order.begin(), order.end() - limit);
  std::vector<fs::path> paths;
  for (const auto& entry : order) paths.push_back(directory_ / entry.second);
  if (mode_ == Mode::Scan) {
    // All files are marked, those cut off by the limit too; otherwise the next scan would report
    // the older ones as new.
    for (auto& [name, seen] : found) seen.taken = true;
    scanned_ = std::move(found);
  }
  return paths;
}

std::vector<fs::path> DirectoryWatcher::scan() {
  std::map<std::string, Seen> now = list();
  // A file is ready when two listings agree or when it was last modified at least a second ago.
  // One modified 0.3 s before a scan is held back, and the next scan takes it if inode, size and
  // time are the same.
  const long long settled = nowNanoseconds() - 1000000000LL;
  std::vector<std::pair<long long, std::string>> ready;
  for (auto& [name, seen] : now) {
    const auto before = scanned_.find(name);
    const bool same = before != scanned_.end() && before->second.inode == seen.inode &&
                      before->second.size == seen.size && before->second.modified == seen.modified;
    // Only an unchanged file stays taken. One that was rewritten has a new stamp and is reported
    // again once it is quiet.
    if (same && before->second.taken) {
      seen.taken = true;
    } else if (same || seen.modified <= settled) {
      seen.taken = true;
      ready.emplace_back(seen.modified, name);
    }
  }
  // The new listing replaces the old one, so names that are gone are forgotten and the map does
  // not grow.
  scanned_ = std::move(now);
  std::sort(ready.begin(), ready.end());
  std::vector<fs::path> paths;
  for (const auto& entry : ready) paths.push_back(directory_ / entry.second);
  return paths;
}

std::vector<fs::path> DirectoryWatcher::Next(int stopFd, std::chrono::milliseconds wait,
                                             bool& stopped) {
  stopped = false;
  const auto now = std::chrono::steady_clock::now();
  if (mode_ == Mode::Scan) {
    // nextScan_ starts at the clock's epoch, so the first call scans at once.
    if (nextScan_ <= now) {
      nextScan_ = now + std::chrono::seconds(1);
      std::vector<fs::path> found = scan();
      if (!found.empty()) return found;
    }
    // The wait ends when the next scan is due, so in scan mode an empty result may come well
    // before the caller's time is up; the caller just calls again.
    wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(nextScan_ - now));
  }
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {inotify_, POLLIN, 0}};
  // When scanning, only stopFd is polled. A negative wait is raised to 0, because poll would take
  // it as waiting without end.
  const int ready =
      ::poll(fds, inotify_ >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
  if (ready <= 0) return {};
  // Any event counts, a hang-up of the other end included. Stopping goes before pending files,
  // which stay queued in inotify. When scanning, a positive result always ends here, so the read
  // below never sees a descriptor of -1.
  if (fds[0].revents) {
    stopped = true;
    return {};
  }
  std::vector<fs::path> paths;
  // The buffer is read as inotify_event structures, hence the alignment.
  alignas(inotify_event) char buffer[64 * 1024];
  bool overflow = false;
  // The descriptor does not block, so reading goes on until the queue is empty.
  while (true) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The events vary in length: len counts the name with its padding. The step is made before
      // the checks, so that continue cannot loop on the same event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) overflow = true;
      if (!event->len || !IsEventFileName(event->name)) continue;
      const fs::path path = directory_ / event->name;
      struct stat info {};
      // The event tells of the past; the file may have been removed or renamed since.
      if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      const Seen stamp{static_cast<unsigned long long>(info.st_ino),
                       static_cast<long long>(info.st_size), nanoseconds(info.st_mtim), true};
      if (event->mask & IN_CREATE) {
        // Only plain text has an end tag to look for. A .gz or .zip waits for its close or rename.
        if (!endsWith(event->name, ".heprep") || !endsLikeADocument(path.c_str())) continue;
        // A writer in place closes soon after: the last few suffice.
        if (created_.size() == 256) created_.pop_front();
        created_.emplace_back(event->name, stamp);
      } else if (const auto early =
                     std::find_if(created_.begin(), created_.end(),
                                  [&](const auto& c) { return c.first == event->name; });
                 early != created_.end()) {
        // Its creation already showed it whole: the same file closed is no news.
        const bool same = early->second.inode == stamp.inode && early->second.size == stamp.size &&
                          early->second.modified == stamp.modified;
        // The entry serves for one later event only, so a further close of the same name is
        // reported.
        created_.erase(early);
        if (same) continue;
      }
      // Several events for one file in this call give its path once.
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
  }
  // Events were lost: whatever is there is looked at again (what is shown already is known).
  if (overflow) return Existing(1000);
  return paths;
}

}  // namespace Live
