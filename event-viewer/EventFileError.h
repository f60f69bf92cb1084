#ifndef TAVO_EVENT_VIEWER_EVENTFILEERROR_H
#define TAVO_EVENT_VIEWER_EVENTFILEERROR_H

#include <stdexcept>
#include <string>
#include <vector>

namespace EventViewer {

// An event whose file was not written: nothing of it is under its name. The text is
// one line, "could not write event file <path>: <reason>".
class EventFileError : public std::runtime_error {
 public:
  EventFileError(std::string path, std::string reason);

  const std::string& path() const { return _path; }
  const std::string& reason() const { return _reason; }

 private:
  std::string _path;
  std::string _reason;
};

// The events of one spill whose files were not written, told once the spill's other
// events are exported. The text is one line per event, each an EventFileError's text.
class EventFilesNotWritten : public std::runtime_error {
 public:
  explicit EventFilesNotWritten(std::vector<EventFileError> failures);

  const std::vector<EventFileError>& failures() const { return _failures; }

 private:
  std::vector<EventFileError> _failures;
};

}  // namespace EventViewer

#endif
