#ifndef TAVO_EVENT_VIEWER_LINEFILESTREAM_H
#define TAVO_EVENT_VIEWER_LINEFILESTREAM_H

#include <cstring>
#include <string>
#include <string_view>

#include "io/FileDescriptor.h"

// An output file that reaches the disk a whole line at a time: the pieces of a line
// are gathered and written with one write(2) when the line ends, so a stopped process
// leaves complete lines behind and each line costs a single system call.
//
// Its state follows an output file stream's: good() until an open or a write fails;
// a successful open clears the failure; writing with no file open fails the stream,
// and so does opening while a file is still open.
//
// Opened in memory instead, it keeps every line in its buffer, the same bytes a file
// would get, and hands the whole document over after close().
class LineFileStream {
 public:
  LineFileStream() = default;
  LineFileStream(const LineFileStream&) = delete;
  LineFileStream& operator=(const LineFileStream&) = delete;

  // Creates or truncates the file; a link at `path` is not followed (the open fails).
  void open(const std::string& path);
  // `buffer` is room to reuse: a document taken before, given back.
  void openInMemory(std::string buffer = {});
  void close();
  bool is_open() const { return _fd.valid() || _inMemory; }
  // What was written in memory up to close(); empty afterwards.
  std::string takeDocument();
  // The same in place after close(), valid until the next open or take.
  std::string_view document() const {
    return is_open() ? std::string_view() : std::string_view(_line.data(), _used);
  }
  // The whole buffer, for openInMemory to reuse: its size is kept, so that the next document
  // neither clears nor reallocates what this one had.
  std::string takeRoom();
  bool good() const { return !_failed; }
  bool fail() const { return _failed; }
  // errno of the first failed open, write or close since the last successful open; 0
  // when the failure had no system cause (writing with no file open).
  int error() const { return _errno; }

  // Adds to the current line. Called for every piece of every line, so it stays inline.
  void write(std::string_view text) {
    if (text.empty()) return;
    char* const at = room(text.size());
    if (!at) return;
    std::memcpy(at, text.data(), text.size());
    _used += text.size();
  }
  // The first `n` characters of `whole`, copied whole (its size known to the caller's
  // compiler, where n is not) and then cut.
  void writeFirst(std::string_view whole, std::size_t n) {
    if (n == 0) return;  // as write() of nothing
    char* const at = room(whole.size());
    if (!at) return;
    std::memcpy(at, whole.data(), whole.size());
    _used += n < whole.size() ? n : whole.size();
  }
  // Room for `size` more characters of the current line, to be written in place and
  // ended with endLineAt; nullptr when the stream takes nothing (it has failed).
  char* room(std::size_t size) {
    if (_failed) return nullptr;
    if (!is_open()) {
      _failed = true;
      return nullptr;
    }
    if (_used + size >= _line.size()) grow(size);
    return &_line[_used];
  }
  // Ends the current line where the characters written into room() end.
  void endLineAt(const char* end) {
    _used = static_cast<std::size_t>(end - _line.data());
    endLine();
  }
  // Ends the current line and writes it out.
  void endLine();
  // The whole line at once.
  void writeLine(std::string_view text) {
    write(text);
    endLine();
  }

 private:
  void grow(std::size_t more);
  void fail(int errnoValue);

  Io::FileDescriptor _fd;
  bool _inMemory = false;
  bool _failed = false;
  int _errno = 0;
  // The current line is its characters from _lineStart to _used; in memory the lines
  // before it stay in front of it.
  std::string _line;
  std::size_t _lineStart = 0;
  std::size_t _used = 0;
};

#endif
