#ifndef TAVO_EVENT_VIEWER_EVGEOMETRYCACHE_H
#define TAVO_EVENT_VIEWER_EVGEOMETRYCACHE_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/OskeModule.h"

namespace EventViewer {

// What a file was when it was read: a file rewritten, replaced or touched since differs in
// one of these, and so does one whose mode, owner or access list changed (its status-change
// time moves), which is how a file made unreadable shows without opening it.
struct FileStamp {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // The file at `path` now, as a descriptor of its own sees it: false when it cannot be
  // opened for reading, so that a file made unreadable counts as changed and its next
  // reading tells why.
  static bool Of(const std::string& path, FileStamp& stamp);
  // The file at `path` now by its status alone (stat), without opening it: enough to tell
  // whether a file stamped when it was opened is still exactly that file.
  static bool StatusOf(const std::string& path, FileStamp& stamp);
  // The file of that status (fstat of an open descriptor), known under `path`.
  static FileStamp OfStatus(const struct stat& status, const std::string& path);
  bool operator==(const FileStamp& other) const;
  // The same file as this status says (path aside).
  bool Describes(const struct stat& status) const;
  // Changed (content or status) so recently that a second change within the clock's
  // resolution could leave every field as it is: such a file is read again next time rather
  // than trusted.
  bool Recent() const;
};

// The geometry tree and the detector-geometry document of the last events, kept for the
// next ones while their files stay the same (path, device and inode, size, modification
// time). The caller still composes the paths from the environment for every event, so a
// changed variable takes effect at once. One cache serves one thread.
class EVGeometryCache {
 public:
  // The tree of the parent geometry file `path`, built anew unless that file and every
  // module file it placed are unchanged since the last build. Throws as OskeModule does.
  std::shared_ptr<const OskeModule> Geometry(const std::string& path);

  // The detector-geometry document's lines as the join copies them, when the file at `path`
  // (its stamp `now`, from an open descriptor or from its status) still holds the document
  // they were taken from; null otherwise.
  std::shared_ptr<const std::string> DetectorGeometry(const FileStamp& now) const;
  std::shared_ptr<const std::string> DetectorGeometry(const std::string& path) const;
  // Keeps the lines taken from the document that `stamp` describes, read whole in one go.
  void KeepDetectorGeometry(const FileStamp& stamp, std::shared_ptr<const std::string> lines);

  // Room for the next event's document in memory: the last one's, once written, so that
  // each event does not allocate and clear its buffer anew.
  std::string spareDocument;

  // Builds and reads since the cache was made, for tests and benchmarks.
  int geometryBuilds = 0;

 private:
  struct Tree {
    std::string path;
    std::vector<FileStamp> files;  // the parent file and every module file it placed
    std::shared_ptr<const OskeModule> root;
  };
  struct Document {
    FileStamp file;
    std::shared_ptr<const std::string> lines;
  };
  Tree _tree;
  Document _document;
};

}  // namespace EventViewer

#endif
