#ifndef TAVO_IO_FILEDESCRIPTOR_H
#define TAVO_IO_FILEDESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace Io {

// Owns one open descriptor and closes it when it goes; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  int release() { return std::exchange(_fd, -1); }
  void reset(int fd = -1) {
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
  }
  // Closes now, for callers that must hear what close(2) says (a full disk may only show
  // there); 0 or errno.
  int close();

 private:
  int _fd = -1;
};

}  // namespace Io

#endif
