/*
 * Builds the exception texts so that one failure stays on one line, which lets a spill's failures
 * be joined with newlines, one line per event.
 */
#include "event-viewer/EventFileError.h"

#include <utility>

namespace EventViewer {

namespace {

// One line, whatever a path or a reason holds.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string linesOf(const std::vector<EventFileError>& failures) {
  std::string text;
  for (const EventFileError& f : failures) {
    if (!text.empty()) text += '\n';
    text += f.what();
  }
  return text;
}

}  // namespace

// The base is initialised before the members, so the message still sees path and reason before
// they are moved from.
EventFileError::EventFileError(std::string path, std::string reason)
    : std::runtime_error(oneLine("could not write event file " + path + ": " + reason)),
      _path(std::move(path)),
      _reason(std::move(reason)) {}

EventFilesNotWritten::EventFilesNotWritten(std::vector<EventFileError> failures)
    : std::runtime_error(linesOf(failures)), _failures(std::move(failures)) {}

}  // namespace EventViewer
