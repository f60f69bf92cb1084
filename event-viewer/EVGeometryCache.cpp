#include "event-viewer/EVGeometryCache.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace EventViewer {

namespace {

// Well above the modification-time resolution of any file system in use.
constexpr long kRecentSeconds = 2;

// The module files a tree was built from: a module whose name ends in ".dat" was read
// from the file of that name in the parent file's directory (names hold no "/").
void collectModuleFiles(const OskeModule& module, const std::string& directory,
                        std::vector<std::string>& paths) {
  for (int i = 0; i < module.numberOfDaughters(); ++i) {
    const OskeModule* daughter = module.daughter(i);
    if (!daughter) continue;
    const std::string name = daughter->name();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) {
      std::string path = directory + name;
      if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(std::move(path));
    }
    collectModuleFiles(*daughter, directory, paths);
  }
}

// The status of the file at `path` as a descriptor of its own sees it; false when it cannot
// be opened for reading.
bool statusOf(const std::string& path, struct stat& status) {
  // Non-blocking: a FIFO put in a file's place must not hold the export here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fstat(fd, &status) == 0;
  ::close(fd);
  return ok;
}

bool unchanged(const std::vector<FileStamp>& files) {
  for (const FileStamp& file : files) {
    struct stat now;
    if (!statusOf(file.path, now) || !file.Describes(now)) return false;
  }
  return !files.empty();
}

}  // namespace

bool FileStamp::Of(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (!statusOf(path, st)) return false;
  stamp = OfStatus(st, path);
  return true;
}

bool FileStamp::Describes(const struct stat& st) const {
  return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
         modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec;
}

FileStamp FileStamp::OfStatus(const struct stat& st, const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return path == other.path && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

bool FileStamp::Recent() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return modified.tv_sec >= now.tv_sec - kRecentSeconds;
}

std::shared_ptr<const OskeModule> EVGeometryCache::Geometry(const std::string& path) {
  if (_tree.root && _tree.path == path && unchanged(_tree.files)) return _tree.root;
  _tree = Tree();
  std::shared_ptr<const OskeModule> root = std::make_shared<const OskeModule>(path);
  ++geometryBuilds;

  std::string directory = path.substr(0, path.find_last_of('/') + 1);
  std::vector<std::string> paths = {path};
  collectModuleFiles(*root, directory, paths);
  std::vector<FileStamp> files;
  for (const std::string& p : paths) {
    FileStamp stamp;
    // A file gone, or changed as it was read, is read again next time.
    if (!FileStamp::Of(p, stamp) || stamp.Recent()) return root;
    files.push_back(std::move(stamp));
  }
  _tree = Tree{path, std::move(files), root};
  return root;
}

std::shared_ptr<const std::string> EVGeometryCache::DetectorGeometry(const FileStamp& now) const {
  if (!_document.lines || !(now == _document.file)) return nullptr;
  return _document.lines;
}

void EVGeometryCache::KeepDetectorGeometry(const FileStamp& stamp,
                                           std::shared_ptr<const std::string> lines) {
  _document = Document();
  if (stamp.Recent()) return;
  _document = Document{stamp, std::move(lines)};
}

}  // namespace EventViewer
