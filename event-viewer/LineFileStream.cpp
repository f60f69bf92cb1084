#include "event-viewer/LineFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LineFileStream::~LineFileStream() {
  if (_fd >= 0) ::close(_fd);
}

void LineFileStream::open(const std::string& path) {
  if (_fd >= 0) {
    _failed = true;
    return;
  }
  _line.clear();
  _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  _failed = _fd < 0;
}

void LineFileStream::close() {
  if (_fd < 0) {
    _failed = true;
    return;
  }
  if (!_line.empty()) endLine();
  if (::close(_fd) != 0) _failed = true;
  _fd = -1;
}

void LineFileStream::write(std::string_view text) {
  if (_failed || text.empty()) return;
  if (_fd < 0) {
    _failed = true;
    return;
  }
  _line.append(text);
}

void LineFileStream::endLine() {
  if (_failed) {
    _line.clear();
    return;
  }
  if (_fd < 0) {
    _failed = true;
    return;
  }
  _line.push_back('\n');
  if (!writeAll(_fd, _line.data(), _line.size())) _failed = true;
  _line.clear();
}

WholeFileReader::WholeFileReader(const std::string& path)
    : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

WholeFileReader::~WholeFileReader() {
  if (_fd >= 0) ::close(_fd);
}

bool WholeFileReader::read(std::string& content) {
  content.clear();
  if (_fd < 0) return false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(_fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}
