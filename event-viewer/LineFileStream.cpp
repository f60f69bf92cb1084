#include "event-viewer/LineFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "io/WriteAll.h"

void LineFileStream::open(const std::string& path) {
  if (is_open()) {
    _failed = true;
    return;
  }
  _lineStart = _used = 0;
  // A link planted at the name must not send the document over the file it points to.
  _fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  _failed = !_fd.valid();
  _errno = _failed ? errno : 0;
}

void LineFileStream::openInMemory(std::string buffer) {
  if (is_open()) {
    _failed = true;
    return;
  }
  _lineStart = _used = 0;
  if (buffer.size() > _line.size()) _line.swap(buffer);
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
  if (const int error = _fd.close()) fail(error);
}

std::string LineFileStream::takeDocument() {
  std::string document;
  if (is_open()) return document;
  _line.resize(_used);
  document.swap(_line);
  _lineStart = _used = 0;
  return document;
}

std::string LineFileStream::takeRoom() {
  std::string room;
  room.swap(_line);
  _lineStart = _used = 0;
  return room;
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
  if (const int error = Io::writeAll(_fd.get(), std::string_view(_line.data(), _used))) fail(error);
  _used = 0;
}

void LineFileStream::fail(int errnoValue) {
  if (!_failed) _errno = errnoValue;
  _failed = true;
}
