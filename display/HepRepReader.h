#ifndef TAVO_DISPLAY_HEPREPREADER_H
#define TAVO_DISPLAY_HEPREPREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "display/Scene.h"

namespace Display {

class ZipArchive;

// A document that cannot be read. what() is the whole message, "FILE:LINE: reason" (or
// "FILE: reason" when no line applies), ready to be shown as it is.
class ReadError : public std::runtime_error {
 public:
  ReadError(std::string file, int line, const std::string& reason, int error = 0);
  const std::string& file() const { return _file; }
  int line() const { return _line; }    // from 1; 0 when the fault is not at a line
  int error() const { return _error; }  // errno of a failed open; 0 for any other fault

 private:
  std::string _file;
  int _line;
  int _error;
};

// A document's points, and the memory its scene takes beyond the document's own text: a small
// file whose values reach many primitives is refused rather than let grow without end.
struct ReadLimits {
  std::size_t maxPoints = 4'000'000;
  std::size_t maxSceneBytes = std::size_t{512} << 20;
};

// Reads HepRep 1 XML documents into a Scene. Elements are matched by their local names, so
// any namespace prefix (or none) is accepted; elements HepRep 1 does not know are skipped.
class HepRepReader {
 public:
  // An event file is about 100 KB; this is far beyond any real one and keeps a stray
  // multi-gigabyte file from being loaded into memory.
  static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;
  // Nested types; deeper documents are refused rather than walked.
  static constexpr int kMaxTypeDepth = 200;

  // Throws ReadError for a file that cannot be read or is not a HepRep 1 document. A gzip
  // file (.heprep.gz) is read as the document it holds, and so is a zip archive of one.
  // Only regular files are read; a FIFO or a device is refused without being read from.
  static Scene Read(const std::string& path);
  // Every event a file holds: one scene for a .heprep or .heprep.gz file, one per HepRep entry
  // (*.heprep) of a .zip archive (source "ARCHIVE.zip:ENTRY"). Packed documents inflate to at
  // most kMaxFileBytes each. Throws ReadError as Read does.
  static std::vector<Scene> ReadAll(const std::string& path);
  // The same, one scene at a time, so that a large archive is never held whole as scenes.
  static void ReadEach(const std::string& path, const std::function<void(Scene&&)>& take);
  // The directory of a zip archive, read as Read reads a file; throws ReadError for anything
  // else.
  static std::shared_ptr<const ZipArchive> ReadArchive(const std::string& path);
  // One entry of an archive (an index into its entries()).
  static Scene ReadEntry(const std::shared_ptr<const ZipArchive>& archive, std::size_t index);
  // The same for a document already in memory; source names it in the scene and the errors.
  static Scene Parse(std::string_view text, const std::string& source,
                     const ReadLimits& limits = ReadLimits());
};

}  // namespace Display

#endif
