#ifndef TAVO_EVENT_VIEWER_DETECTORGEOMETRYFILE_H
#define TAVO_EVENT_VIEWER_DETECTORGEOMETRYFILE_H

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Status.h"

namespace EventViewer {

// The detector-geometry HepRep document ($EV_DETGEOM_FILE) that every event file begins
// with. It comes from outside, so it is refused unless it is a regular file of at most
// maxSize bytes holding a well-formed XML document whose root is "heprep:heprep" and
// whose closing root tag begins a line (the join drops that line and appends the event).
// A FIFO or a device is refused before anything is read from it.
//
// An object opens the file (without blocking) and checks what kind of file it is and its
// size; its content is read only on demand, so that one descriptor serves the stamp of a
// cached document and, when the document changed, its reading.
class DetectorGeometryFile {
 public:
  static constexpr std::size_t maxSize = std::size_t(64) << 20;

  explicit DetectorGeometryFile(const std::string& path);
  DetectorGeometryFile(const DetectorGeometryFile&) = delete;
  DetectorGeometryFile& operator=(const DetectorGeometryFile&) = delete;
  ~DetectorGeometryFile();

  // How the open and the checks of the file went; its reason says why when not ok: the
  // system's reason for cannotOpen, what is wrong with the file for refused.
  const TAVO::Status& state() const { return _state; }
  bool opened() const { return _fd >= 0; }
  // The open file's status (fstat), while state() is ok.
  const struct stat& status() const { return _status; }

  // The whole file, unchecked; then the document check too. On failure `text` is empty
  // and the result (state() from then on) says why.
  const TAVO::Status& ReadText(std::string& text);
  const TAVO::Status& ReadDocument(std::string& text);

  // Reads the document at `path` into `text`, as ReadDocument of a new object.
  static TAVO::Status read(const std::string& path, std::string& text);

  // The check of the content alone: ok when `text` is an acceptable document, else refused
  // with what is wrong with it.
  static TAVO::Status check(std::string_view text);

  // The lines of a detector-geometry document that precede an event's in its file: all
  // but those that begin with the closing root tag, each ending in a newline.
  static std::string LinesBeforeEvent(std::string_view document);

 private:
  const TAVO::Status& failed(TAVO::Status::Kind kind, std::string reason);

  int _fd = -1;
  struct stat _status {};
  TAVO::Status _state;
};

}  // namespace EventViewer

#endif
