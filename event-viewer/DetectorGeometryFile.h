#ifndef TAVO_EVENT_VIEWER_DETECTORGEOMETRYFILE_H
#define TAVO_EVENT_VIEWER_DETECTORGEOMETRYFILE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace EventViewer {

// The detector-geometry HepRep document ($EV_DETGEOM_FILE) that every event file begins
// with. It comes from outside, so it is refused unless it is a regular file of at most
// maxSize bytes holding a well-formed XML document whose root is "heprep:heprep" and
// whose closing root tag begins a line (the join drops that line and appends the event).
// A FIFO or a device is refused before anything is read from it.
class DetectorGeometryFile {
 public:
  static constexpr std::size_t maxSize = std::size_t(64) << 20;

  enum class Result { ok, cannotOpen, refused };

  // Reads the document at `path` into `text`. On failure `text` is empty and `reason`
  // says why, without the path: the system's reason for cannotOpen (and read errors),
  // what is wrong with the file for refused. The content is checked once per change of
  // the file, not once per event.
  static Result read(const std::string& path, std::string& text, std::string& reason);

  // The check of the content alone: empty when `text` is an acceptable document, else
  // what is wrong with it.
  static std::string check(std::string_view text);
};

}  // namespace EventViewer

#endif
