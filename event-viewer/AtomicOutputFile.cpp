/*
 * Writes a file under a temporary name and renames it into place once everything has succeeded.
 * Control runs from open() through any number of write() calls to commit() or abort(). Three
 * members carry the state: _fd is the open descriptor, _tempPath is the name still to be removed,
 * and _errno is the first failure, which blocks later writes and the rename. The failure exits of
 * commit(), abort(), a repeated open() and the destructor share closeAndRemove(), which can be
 * called in any state.
 */
#include "event-viewer/AtomicOutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

namespace EventViewer {

namespace {

constexpr std::string_view kTempMark = ".tmp.";
constexpr std::size_t kRandomChars = 8;

// Eight characters that make the temporary name unlikely to be taken; O_EXCL settles
// the rest.
std::string randomName() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomChars];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet: the process, the time and the stack still differ between writers.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long seed = static_cast<unsigned long long>(getpid()) * 1000003u ^
                              static_cast<unsigned long long>(now.tv_nsec) ^
                              reinterpret_cast<std::uintptr_t>(&now);
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // The top byte is used because the low bits of such a multiply-and-add sequence repeat after
      // short periods.
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name;
  // The - 1 leaves out the array's terminating NUL, so the index runs from 0 to 61.
  for (const unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
  return name;
}

void splitPath(const std::string& path, std::string& dir, std::string& base) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    // For "/a" the directory is "/" itself, since the part before the slash is empty; "/x/a" gives
    // "/x".
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the file is in place; this only hurries it to the disk
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(std::string finalPath) {
  open(std::move(finalPath));
}

AtomicOutputFile::~AtomicOutputFile() {
  closeAndRemove();
}

bool AtomicOutputFile::open(std::string finalPath) {
  closeAndRemove();
  _finalPath = std::move(finalPath);
  _errno = 0;
  _failedWhat.clear();
  std::string dir, base;
  splitPath(_finalPath, dir, base);
  // A path that ends in a slash, such as "out/", leaves no base name.
  if (base.empty()) {
    fail(EISDIR, "cannot create a file named by a directory path");
    return false;
  }
  // A final name close to the limit still gets a temporary name that fits.
  const std::size_t room = NAME_MAX - 1 - kTempMark.size() - kRandomChars;
  // With a NAME_MAX of 255, room is 241, and 1 + 241 + 5 + 8 is 255 again.
  const std::string stem = "." + base.substr(0, room) + std::string(kTempMark);
  const std::string prefix = (dir == "/" ? std::string("/") : dir + "/") + stem;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + randomName();
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      _fd = fd;
      _tempPath = std::move(candidate);
      return true;
    }
    // A taken name or an interrupted call is worth another random name. Other errors, such as a
    // missing directory, would only repeat; errno is left as it is for fail() below.
    if (errno != EEXIST && errno != EINTR) break;
  }
  fail(errno, "cannot create a temporary file in its directory");
  return false;
}

bool AtomicOutputFile::write(std::string_view bytes) {
  if (_errno != 0) return false;
  if (_fd < 0) {
    fail(EBADF);
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(_fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    // write(2) may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void AtomicOutputFile::fail(int errnoValue, std::string what) {
  if (_errno != 0) return;  // the first failure is the one worth telling
  // 0 in _errno means that nothing failed, so a failure must never be stored as 0.
  _errno = errnoValue != 0 ? errnoValue : EIO;
  _failedWhat = std::move(what);
}

bool AtomicOutputFile::commit(bool sync) {
  if (_fd < 0 && _errno == 0) fail(EBADF, "cannot commit a file that is not open");
  if (_errno != 0) {
    closeAndRemove();
    return false;
  }
  if (sync && ::fsync(_fd) != 0) fail(errno, "cannot sync");
  // Close reports what the file system could not store (quota, network file systems).
  if (::close(_fd) != 0 && errno != EINTR) fail(errno, "cannot close");
  // Cleared before closeAndRemove() can run, which would otherwise close the same number again,
  // possibly a file another thread has opened since.
  _fd = -1;
  if (_errno == 0 && ::rename(_tempPath.c_str(), _finalPath.c_str()) != 0)
    fail(errno, "cannot rename the temporary file into place");
  if (_errno != 0) {
    closeAndRemove();
    return false;
  }
  // The temporary name no longer exists after the rename; clearing it keeps the destructor from
  // trying to remove it.
  _tempPath.clear();
  // The rename is an entry in the directory, so it reaches the disk through the directory's own
  // fsync.
  if (sync) {
    std::string dir, base;
    splitPath(_finalPath, dir, base);
    syncDirectory(dir);
  }
  return true;
}

void AtomicOutputFile::abort() {
  closeAndRemove();
}

void AtomicOutputFile::closeAndRemove() {
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
  }
  if (!_tempPath.empty()) {
    ::unlink(_tempPath.c_str());
    _tempPath.clear();
  }
}

std::string AtomicOutputFile::errorText() const {
  if (_errno == 0) return "";
  return _failedWhat + ": " + std::strerror(_errno);
}

}  // namespace EventViewer
