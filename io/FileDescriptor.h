#ifndef TAVO_IO_FILEDESCRIPTOR_H
#define TAVO_IO_FILEDESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace Io {

// Owns one open descriptor and closes it when it goes; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, for callers that must hear what close(2) says (a full disk may only show
  // there); 0 or errno.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace Io

#endif
