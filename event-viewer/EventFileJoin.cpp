#include "event-viewer/EventFileJoin.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "io/AtomicFile.h"
#include "io/FileDescriptor.h"
#include "io/ReadFile.h"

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
  Io::AtomicFile out(outputFile);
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

// False (told, with `reason`) when the data file cannot be opened or read.
bool readDataFile(const std::string& dataFile, std::string& dataText, std::string& reason) {
  const Io::FileDescriptor dataIn(::open(dataFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!dataIn.valid()) {
    std::cerr << "ERROR: Could not open data file needed for output to heprep!" << std::endl;
    reason = std::strerror(errno);
    ReportCause(dataFile, reason);
    reason = "cannot open the data file " + dataFile + ": " + reason;
    return false;
  }
  // A file that opens but cannot be read (a directory) gives no event file at all.
  if (const int error = Io::readAll(dataIn.get(), dataText)) {
    std::cerr << "ERROR: Could not read data file needed for output to heprep!" << std::endl;
    reason = std::strerror(error);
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
  return commitEventFile(outputFile, reason, [&](Io::AtomicFile& out) {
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
  return commitEventFile(outputFile, reason, [&](Io::AtomicFile& out) {
    // One writev for the whole file.
    const bool ended = body.empty() || body.back() == '\n';
    out.write({geometryLines, body, ended ? std::string_view() : std::string_view("\n")});
  });
}

}  // namespace EventViewer
