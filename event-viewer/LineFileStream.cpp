#include "event-viewer/LineFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  if (is_open()) {
    _failed = true;
    return;
  }
  _lineStart = _used = 0;
  // A link planted at the name must not send the document over the file it points to.
  _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  _failed = _fd < 0;
  _errno = _failed ? errno : 0;
}

void LineFileStream::openInMemory() {
  if (is_open()) {
    _failed = true;
    return;
  }
  _lineStart = _used = 0;
  // An event's document is some tens of kilobytes: start there rather than double up.
  if (_line.size() < (1u << 16)) _line.resize(1u << 16);
  _inMemory = true;
  _failed = false;
  _errno = 0;
}

void LineFileStream::close() {
  if (!is_open()) {
    _failed = true;
    return;
  }
  if (_used > _lineStart) endLine();
  if (_inMemory) {
    _inMemory = false;
    return;
  }
  if (::close(_fd) != 0 && errno != EINTR) fail(errno);
  _fd = -1;
}

std::string LineFileStream::takeDocument() {
  std::string document;
  if (is_open()) return document;
  _line.resize(_used);
  document.swap(_line);
  _lineStart = _used = 0;
  return document;
}

void LineFileStream::grow(std::size_t more) {
  // Room for the piece and the newline that ends the line.
  _line.resize(std::max<std::size_t>(2 * _line.size(), _used + more + 1) + 64);
}

void LineFileStream::endLine() {
  if (_failed) {
    _used = _lineStart;
    return;
  }
  if (!is_open()) {
    _failed = true;
    return;
  }
  if (_used + 1 >= _line.size()) grow(1);
  _line[_used++] = '\n';
  if (_inMemory) {
    _lineStart = _used;
    return;
  }
  if (!writeAll(_fd, _line.data(), _used)) fail(errno);
  _used = 0;
}

void LineFileStream::writeTerminatedLine(std::string_view line) {
  if (_used > _lineStart || _inMemory || line.empty() || line.back() != '\n') {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    writeLine(line);
    return;
  }
  if (_failed) return;
  if (!is_open()) {
    _failed = true;
    return;
  }
  if (!writeAll(_fd, line.data(), line.size())) fail(errno);
}

void LineFileStream::fail(int errnoValue) {
  if (!_failed) _errno = errnoValue;
  _failed = true;
}

WholeFileReader::WholeFileReader(const std::string& path)
    : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), _errno(_fd < 0 ? errno : 0) {}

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
      _errno = errno;
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}
