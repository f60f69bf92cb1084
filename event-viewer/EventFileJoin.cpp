#include "event-viewer/EventFileJoin.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "event-viewer/AtomicOutputFile.h"
#include "event-viewer/LineFileStream.h"

namespace EventViewer {

namespace {

// Calls `f` with every line of `text`, with its newline; a last line that lacks one still
// counts.
template <typename F>
void forEachLine(std::string_view text, F f) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line =
        text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    f(line);
    text.remove_prefix(line.size());
  }
}

// The event document without its three header lines.
std::string_view afterHeader(std::string_view document) {
  for (int i = 0; i < 3 && !document.empty(); ++i) {
    const std::size_t end = document.find('\n');
    document.remove_prefix(end == std::string_view::npos ? document.size() : end + 1);
  }
  return document;
}

// `write` puts the bytes into the temporary file; false (told, with `reason`) on any
// failure.
template <typename Write>
bool commitEventFile(const std::string& outputFile, std::string& reason, Write write) {
  AtomicOutputFile out(outputFile);
  if (!out.is_open()) {
    std::cerr << "ERROR: Could not open temporary file needed for output to heprep!" << std::endl;
    reason = out.errorText();
    ReportCause(outputFile, reason);
    return false;
  }
  write(out);
  if (!out.commit()) {
    std::cerr << "ERROR: Could not write output heprep file!" << std::endl;
    reason = out.errorText();
    ReportCause(outputFile, reason);
    return false;
  }
  return true;
}

// Writes every byte of the pieces (which it may change) to the open file, or keeps the
// failure in it.
void writeAll(AtomicOutputFile& out, iovec* pieces, int count) {
  while (!out.failed()) {
    while (count > 0 && pieces->iov_len == 0) {
      ++pieces;
      --count;
    }
    if (count == 0) return;
    const ssize_t n = ::writev(out.fd(), pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.fail(errno);
      return;
    }
    if (n == 0) {
      out.fail(0);
      return;
    }
    auto left = static_cast<std::size_t>(n);
    for (; count > 0 && left >= pieces->iov_len; ++pieces, --count) left -= pieces->iov_len;
    if (count == 0) return;
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
    pieces->iov_len -= left;
  }
}

// False (told, with `reason`) when the data file cannot be opened or read.
bool readDataFile(const std::string& dataFile, std::string& dataText, std::string& reason) {
  WholeFileReader dataIn(dataFile);
  if (!dataIn.is_open()) {
    std::cerr << "ERROR: Could not open data file needed for output to heprep!" << std::endl;
    reason = std::strerror(dataIn.error());
    ReportCause(dataFile, reason);
    reason = "cannot open the data file " + dataFile + ": " + reason;
    return false;
  }
  // A file that opens but cannot be read (a directory) gives no event file at all.
  if (!dataIn.read(dataText)) {
    std::cerr << "ERROR: Could not read data file needed for output to heprep!" << std::endl;
    reason = std::strerror(dataIn.error());
    ReportCause(dataFile, reason);
    reason = "cannot read the data file " + dataFile + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace

void ReportCause(const std::string& path, const std::string& reason) {
  std::cerr << "ERROR: " << path << ": " << reason << std::endl;
}

bool JoinDataFile(const std::string& geometryLines, const std::string& dataFile,
                  const std::string& outputFile, std::string& reason) {
  std::string dataText;
  if (!readDataFile(dataFile, dataText, reason)) return false;
  return commitEventFile(outputFile, reason, [&](AtomicOutputFile& out) {
    const auto writeLine = [&out](std::string_view line) {
      if (line.back() == '\n') {
        out.write(line);
      } else {
        std::string whole(line);
        out.write(whole += '\n');
      }
    };
    forEachLine(geometryLines, writeLine);
    forEachLine(afterHeader(dataText), writeLine);
  });
}

bool JoinInMemory(const std::string& geometryLines, const std::string& document,
                  const std::string& outputFile, std::string& reason) {
  const std::string_view body = afterHeader(document);
  const bool lacksNewline = !body.empty() && body.back() != '\n';
  return commitEventFile(outputFile, reason, [&](AtomicOutputFile& out) {
    // The whole file in one system call, however many pieces it has.
    static const char kNewline = '\n';
    iovec pieces[3] = {{const_cast<char*>(geometryLines.data()), geometryLines.size()},
                       {const_cast<char*>(body.data()), body.size()},
                       {const_cast<char*>(&kNewline), lacksNewline ? 1u : 0u}};
    writeAll(out, pieces, 3);
  });
}

}  // namespace EventViewer
