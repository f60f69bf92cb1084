#ifndef TAVO_EVENT_VIEWER_EVENTFILEJOIN_H
#define TAVO_EVENT_VIEWER_EVENTFILEJOIN_H

#include <string>
#include <string_view>

#include "base/Status.h"

namespace EventViewer {

// The event file: the lines of the detector-geometry document that precede the event
// (DetectorGeometryFile::LinesBeforeEvent), then the event document without its three
// header lines. It appears under its name only when complete: a kill, a full disk or a
// second writer never leaves a torn file there, and a link there is replaced. Each join
// tells of its failure on standard error and returns it with the reason.

// The event document from the data file, read whole before anything is written (so an
// output path that names an input cannot destroy it); one write per line, each line
// reaching the file as it is written.
TAVO::Status JoinDataFile(const std::string& geometryLines, const std::string& dataFile,
                          const std::string& outputFile);

// The event document in memory, with a few large writes.
TAVO::Status JoinInMemory(const std::string& geometryLines, std::string_view document,
                          const std::string& outputFile);

// What became of an event file written without a word said, for TellJoined.
struct JoinedFile {
  enum class Failure { none, open, write };
  Failure failure = Failure::none;
  std::string reason;  // the system's, when it failed
};
// JoinInMemory's writing alone: nothing is said, so any thread may do it.
JoinedFile WriteJoined(const std::string& geometryLines, std::string_view document,
                       const std::string& outputFile);
// Tells a failure of that file on standard error as the joins do, and returns it.
TAVO::Status TellJoined(const JoinedFile& file, const std::string& outputFile);

// The line after a message that lacks them: the file concerned and why.
void ReportCause(const std::string& path, const std::string& reason);

}  // namespace EventViewer

#endif
