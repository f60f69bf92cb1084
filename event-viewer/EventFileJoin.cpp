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

// `write` puts the bytes into the temporary file; nothing is said.
template <typename Write>
JoinedFile writeEventFile(const std::string& outputFile, Write write) {
  // Unnamed: many writers into one directory take its lock once per file, not twice.
  Io::AtomicFile out(outputFile, Io::AtomicFile::Temporary::Unnamed);
  if (!out.is_open()) return {JoinedFile::Failure::open, out.errorText()};
  write(out);
  if (!out.commit()) return {JoinedFile::Failure::write, out.errorText()};
  return {};
}

// Told and returned when the data file cannot be opened or read.
TAVO::Status readDataFile(const std::string& dataFile, std::string& dataText) {
  const Io::FileDescriptor dataIn(::open(dataFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!dataIn.valid()) {
    const std::string why = std::strerror(errno);
    std::cerr << "ERROR: Could not open data file needed for output to heprep!" << std::endl;
    ReportCause(dataFile, why);
    return TAVO::Status::Failed("cannot open the data file " + dataFile + ": " + why,
                                TAVO::Status::Kind::cannotOpen);
  }
  // A file that opens but cannot be read (a directory) gives no event file at all.
  if (const int error = Io::readAll(dataIn.get(), dataText)) {
    const std::string why = std::strerror(error);
    std::cerr << "ERROR: Could not read data file needed for output to heprep!" << std::endl;
    ReportCause(dataFile, why);
    return TAVO::Status::Failed("cannot read the data file " + dataFile + ": " + why);
  }
  return {};
}

}  // namespace

void ReportCause(const std::string& path, const std::string& reason) {
  std::cerr << "ERROR: " << path << ": " << reason << std::endl;
}

TAVO::Status TellJoined(const JoinedFile& file, const std::string& outputFile) {
  switch (file.failure) {
    case JoinedFile::Failure::none:
      return {};
    case JoinedFile::Failure::open:
      std::cerr << "ERROR: Could not open temporary file needed for output to heprep!" << std::endl;
      break;
    case JoinedFile::Failure::write:
      std::cerr << "ERROR: Could not write output heprep file!" << std::endl;
      break;
  }
  ReportCause(outputFile, file.reason);
  return TAVO::Status::Failed(file.reason);
}

TAVO::Status JoinDataFile(const std::string& geometryLines, const std::string& dataFile,
                          const std::string& outputFile) {
  std::string dataText;
  TAVO::Status read = readDataFile(dataFile, dataText);
  if (!read) return read;
  const auto write = [&](Io::AtomicFile& out) {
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
  };
  return TellJoined(writeEventFile(outputFile, write), outputFile);
}

JoinedFile WriteJoined(const std::string& geometryLines, std::string_view document,
                       const std::string& outputFile) {
  const std::string_view body = afterHeader(document);
  return writeEventFile(outputFile, [&](Io::AtomicFile& out) {
    // One writev for the whole file.
    const bool ended = body.empty() || body.back() == '\n';
    out.write({geometryLines, body, ended ? std::string_view() : std::string_view("\n")});
  });
}

TAVO::Status JoinInMemory(const std::string& geometryLines, std::string_view document,
                          const std::string& outputFile) {
  return TellJoined(WriteJoined(geometryLines, document, outputFile), outputFile);
}

}  // namespace EventViewer
