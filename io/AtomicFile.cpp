#include "io/AtomicFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "io/WriteAll.h"

namespace Io {

namespace {

constexpr std::string_view kTempMark = ".tmp.";
constexpr std::size_t kSuffixChars = 8;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::uint64_t kBase = sizeof kAlphabet - 1;
constexpr std::uint64_t kNames = kBase * kBase * kBase * kBase * kBase * kBase * kBase * kBase;

std::uint64_t randomStart() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // No entropy yet: the process, the time and the stack still differ between writers.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    value = (static_cast<std::uint64_t>(getpid()) * 1000003u ^
             static_cast<std::uint64_t>(now.tv_nsec) ^ reinterpret_cast<std::uintptr_t>(&now)) *
            6364136223846793005ull;
  }
  return value % kNames;
}

// The next name of this process. A forked child starts afresh, so that parent and child do
// not walk the same names.
class NameSequence {
 public:
  static NameSequence& instance() {
    static NameSequence sequence;
    return sequence;
  }
  std::uint64_t next() { return _next.fetch_add(1, std::memory_order_relaxed) % kNames; }
  void restart() { _next.store(randomStart(), std::memory_order_relaxed); }

 private:
  NameSequence() : _next(randomStart()) {
    pthread_atfork(nullptr, nullptr, [] { instance().restart(); });
  }
  std::atomic<std::uint64_t> _next;
};

void splitPath(const std::string& path, std::string& dir, std::string& base) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// Unnamed files are linked in through their /proc/self/fd entry, which only a mounted
// /proc provides.
bool canLinkUnnamed() {
  static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
  return procMounted;
}

}  // namespace

std::string temporarySuffix() {
  std::uint64_t value = NameSequence::instance().next();
  std::string suffix(kSuffixChars, kAlphabet[0]);
  for (std::size_t i = kSuffixChars; i-- > 0; value /= kBase) suffix[i] = kAlphabet[value % kBase];
  return suffix;
}

AtomicFile::AtomicFile(std::string finalPath, Temporary kind) {
  open(std::move(finalPath), kind);
}

AtomicFile::~AtomicFile() {
  closeAndRemove();
}

bool AtomicFile::open(std::string finalPath, Temporary kind) {
  closeAndRemove();
  _finalPath = std::move(finalPath);
  _errno = 0;
  _failedWhat.clear();
  std::string dir, base;
  splitPath(_finalPath, dir, base);
  if (base.empty()) {
    fail(EISDIR, "cannot create a file named by a directory path");
    return false;
  }
  if (kind == Temporary::Unnamed && canLinkUnnamed()) {
    // Any failure here (a file system without unnamed files, above all) is left to the
    // named temporary, which reports it in the usual words.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      _fd.reset(fd);
      _unnamed = true;
      return true;
    }
  }
  if (takeTemporaryName([this](const std::string& candidate) {
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) _fd.reset(fd);
        return fd >= 0;
      })) {
    return true;
  }
  fail(errno, "cannot create a temporary file in its directory");
  return false;
}

template <typename Make>
bool AtomicFile::takeTemporaryName(Make make) {
  std::string dir, base;
  splitPath(_finalPath, dir, base);
  // A final name close to the limit still gets a temporary name that fits.
  const std::size_t room = NAME_MAX - 1 - kTempMark.size() - kSuffixChars;
  const std::string stem = "." + base.substr(0, room) + std::string(kTempMark);
  const std::string prefix = (dir == "/" ? std::string("/") : dir + "/") + stem;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + temporarySuffix();
    if (make(candidate)) {
      _tempPath = std::move(candidate);
      return true;
    }
    if (errno != EEXIST && errno != EINTR) break;
    // Someone walks the same names (a leftover, a clone of this process): jump elsewhere.
    if (errno == EEXIST) NameSequence::instance().restart();
  }
  return false;
}

bool AtomicFile::linkUnnamed() {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", _fd.get());
  if (::linkat(AT_FDCWD, self, AT_FDCWD, _finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Something is there already (a link included, which is replaced, not followed): the
  // file gets a temporary name, to be renamed over it.
  if (errno != EEXIST || !takeTemporaryName([&self](const std::string& candidate) {
        return ::linkat(AT_FDCWD, self, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
      })) {
    fail(errno, "cannot link the file into place");
  }
  return false;
}

bool AtomicFile::write(std::string_view bytes) {
  if (!writable()) return false;
  if (const int error = writeAll(_fd.get(), bytes)) fail(error);
  return _errno == 0;
}

bool AtomicFile::write(std::initializer_list<std::string_view> pieces) {
  if (!writable()) return false;
  if (const int error = writeAll(_fd.get(), pieces)) fail(error);
  return _errno == 0;
}

bool AtomicFile::writable() {
  if (_errno == 0 && !_fd.valid()) fail(EBADF);
  return _errno == 0;
}

void AtomicFile::fail(int errnoValue, std::string what) {
  if (_errno != 0) return;  // the first failure is the one worth telling
  _errno = errnoValue != 0 ? errnoValue : EIO;
  _failedWhat = std::move(what);
}

bool AtomicFile::commit() {
  if (!_fd.valid() && _errno == 0) fail(EBADF, "cannot commit a file that is not open");
  if (_errno != 0) {
    closeAndRemove();
    return false;
  }
  // An unnamed file must get its name before its descriptor goes.
  const bool linked = _unnamed && linkUnnamed();
  // Close reports what the file system could not store (quota, network file systems).
  if (const int error = _fd.close()) fail(error, "cannot close");
  if (linked && _errno != 0) ::unlink(_finalPath.c_str());  // the name was free before
  if (!linked && _errno == 0 && ::rename(_tempPath.c_str(), _finalPath.c_str()) != 0)
    fail(errno, "cannot rename the temporary file into place");
  if (_errno != 0) {
    closeAndRemove();
    return false;
  }
  _tempPath.clear();
  _unnamed = false;
  return true;
}

void AtomicFile::closeAndRemove() {
  _fd.reset();
  _unnamed = false;
  if (!_tempPath.empty()) {
    ::unlink(_tempPath.c_str());
    _tempPath.clear();
  }
}

std::string AtomicFile::errorText() const {
  if (_errno == 0) return "";
  return _failedWhat + ": " + std::strerror(_errno);
}

}  // namespace Io
