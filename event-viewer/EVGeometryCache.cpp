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

// Each stamp was taken from a descriptor that opened its file; a file whose status is still
// exactly that one (status-change time included) would open and read the same again.
bool unchanged(const std::vector<FileStamp>& files) {
  for (const FileStamp& file : files) {
    struct stat now;
    if (::stat(file.path.c_str(), &now) != 0 || !file.Describes(now)) return false;
  }
  return !files.empty();
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileStamp::Of(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (!statusOf(path, st)) return false;
  stamp = OfStatus(st, path);
  return true;
}

bool FileStamp::StatusOf(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp = OfStatus(st, path);
  return true;
}

bool FileStamp::Describes(const struct stat& st) const {
  return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
         sameTime(modified, st.st_mtim) && sameTime(changed, st.st_ctim);
}

FileStamp FileStamp::OfStatus(const struct stat& st, const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return path == other.path && device == other.device && inode == other.inode &&
         size == other.size && sameTime(modified, other.modified) &&
         sameTime(changed, other.changed);
}

bool FileStamp::Recent() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::max(modified.tv_sec, changed.tv_sec) >= now.tv_sec - kRecentSeconds;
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

std::shared_ptr<const std::string> EVGeometryCache::DetectorGeometry(
    const std::string& path) const {
  FileStamp now;
  if (!_document.lines || !FileStamp::StatusOf(path, now)) return nullptr;
  return DetectorGeometry(now);
}

void EVGeometryCache::KeepDetectorGeometry(const FileStamp& stamp,
                                           std::shared_ptr<const std::string> lines) {
  _document = Document();
  if (stamp.Recent()) return;
  _document = Document{stamp, std::move(lines)};
}

}  // namespace EventViewer
