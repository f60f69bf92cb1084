#include "display/WebSiteBuilder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "display/EventFileName.h"
#include "display/HepRepReader.h"
#include "display/JsonText.h"
#include "display/ObjGeometryWriter.h"
#include "display/PackedFile.h"
#include "display/PhoenixEventWriter.h"
#include "display/Utf8Text.h"

namespace fs = std::filesystem;

namespace Display {

namespace {

using JsonText::appendInteger;
using JsonText::appendString;

constexpr const char* kEventFilePattern =
    "OSKEEvent_<run>_<spill>_<event>.heprep, .heprep.gz or a .zip of them";
// What tells a directory this tool made from anything else of the same shape.
constexpr const char* kMarkerName = ".tavo-site";
constexpr const char* kMarkerText = "tavo_look web site\nformat 1\n";

struct EventInput {
  EventFileName numbers;
  fs::path path;
  std::shared_ptr<const ZipArchive> archive;  // set for an entry of a .zip
  std::size_t entry = 0;
  // Set for a file whose name carries no run, spill and event (another program's file): its
  // numbers are made up (run 0, spill -1, event in the order given) and the page shows this.
  std::string label;

  std::string source() const {
    return archive ? path.filename().string() + ":" + archive->entries()[entry].name
                   : path.filename().string();
  }
};

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The numbers of an event file's name, plain or gzipped.
std::optional<EventFileName> eventNumbers(std::string name) {
  if (endsWith(name, ".heprep.gz")) name.resize(name.size() - 3);
  return EventFileName::Parse(name);
}

std::string shown(const std::string& text) {
  return Utf8Text::ForTerminal(text, 200);
}

// Numbers for a file named otherwise: after every earlier one of its kind, apart from any
// real event's (no spill is numbered -1).
EventFileName madeUpNumbers(const std::vector<EventInput>& events) {
  long long count = 0;
  for (const EventInput& e : events) count += e.label.empty() ? 0 : 1;
  return {0, -1, count + 1};
}

// Every event entry of an archive; the others (a note, a directory) are not events.
std::size_t addArchive(const fs::path& path, std::vector<EventInput>& events) {
  std::shared_ptr<const ZipArchive> archive;
  try {
    archive = HepRepReader::ReadArchive(path.string());
  } catch (const ReadError& e) {
    throw WebSiteError(e.what());
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const std::string& name = archive->entries()[i].name;
    if (!endsWith(name, ".heprep")) continue;
    if (const auto numbers = EventFileName::Parse(name)) {
      events.push_back({*numbers, path, archive, i, {}});
    } else {
      events.push_back({madeUpNumbers(events), path, archive, i, name});
    }
    ++found;
  }
  if (!found) throw WebSiteError(shown(path.string()) + ": no event files in this archive");
  return found;
}

std::vector<EventInput> collectInputs(const std::vector<std::string>& inputs) {
  std::vector<EventInput> events;
  for (const std::string& input : inputs) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::exists(status)) throw WebSiteError(shown(input) + ": no such file or directory");
    if (!fs::is_directory(status)) {
      if (endsWith(input, ".zip")) {
        addArchive(input, events);
        continue;
      }
      // A file named on the command line is taken whatever its name: any program's HepRep.
      const std::string name = fs::path(input).filename().string();
      if (const auto numbers = eventNumbers(name)) {
        events.push_back({*numbers, input, nullptr, 0, {}});
      } else {
        events.push_back({madeUpNumbers(events), input, nullptr, 0, name});
      }
      continue;
    }
    std::size_t found = 0;
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      if (!it->is_regular_file(typeError)) continue;
      // Another archive of the user's beside the events is none of this build's business.
      if (endsWith(name, ".zip") && name.rfind("OSKEEvent_", 0) == 0) {
        found += addArchive(it->path(), events);
      } else if (const auto numbers = eventNumbers(name)) {
        events.push_back({*numbers, it->path(), nullptr, 0, {}});
        ++found;
      }
    }
    if (ec) throw WebSiteError(shown(input) + ": cannot list the directory: " + ec.message());
    if (!found) {
      throw WebSiteError(shown(input) + ": no event files (" + kEventFilePattern +
                         ") in this directory");
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const EventInput& a, const EventInput& b) { return a.numbers < b.numbers; });
  // The same file named twice (a directory and a file in it) is one event; two files for one
  // event are a mistake the user has to settle.
  std::vector<EventInput> unique;
  for (EventInput& e : events) {
    if (!unique.empty() && unique.back().numbers == e.numbers) {
      std::error_code ec;
      if (fs::equivalent(unique.back().path, e.path, ec) && !unique.back().archive == !e.archive)
        continue;
      throw WebSiteError("two files for " + e.numbers.key() + ": " +
                         shown(unique.back().path.string()) + " and " + shown(e.path.string()));
    }
    unique.push_back(std::move(e));
  }
  return unique;
}

Scene read(const fs::path& path) {
  try {
    return HepRepReader::Read(path.string());
  } catch (const ReadError& e) {
    throw WebSiteError(e.what());
  }
}

Scene read(const EventInput& e) {
  if (!e.archive) return read(e.path);
  try {
    return HepRepReader::ReadEntry(e.archive, e.entry);
  } catch (const ReadError& error) {
    throw WebSiteError(error.what());
  }
}

// A directory's descriptor, closed on every path.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& path)
      : _fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~DirectoryLock() {
    if (_fd >= 0) ::close(_fd);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  bool open() const { return _fd >= 0; }
  bool lock(bool wait) const {
    return _fd >= 0 && ::flock(_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
  }
  int fd() const { return _fd; }

 private:
  int _fd;
};

// Build directories of runs that are gone: a live build holds a lock on its directory, so one
// that can be locked was left by a run that was killed.
void sweepBuildDirectories(const fs::path& parent, const fs::path& site) {
  const std::string prefix = "." + site.filename().string() + ".building-";
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const DirectoryLock lock(it->path());
    if (!lock.lock(false)) continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);  // under the lock, which the builder waits for
  }
}

// A new directory beside the site, locked while it lives and removed again unless the build
// hands it over.
class BuildDirectory {
 public:
  BuildDirectory(const fs::path& parent, const fs::path& site) {
    sweepBuildDirectories(parent, site);
    // A sweep of another run may take the directory between its making and its locking; then
    // the directory is gone once the lock is had, and another one is made.
    for (int attempt = 0; attempt < 10 && !_lock; ++attempt) {
      std::string name = (parent / ("." + site.filename().string() + ".building-XXXXXX")).string();
      if (!::mkdtemp(name.data())) {
        throw WebSiteError("cannot write the site " + shown(site.string()) + ": " +
                           std::strerror(errno) + " (in " + shown(parent.string()) + ")");
      }
      auto lock = std::make_unique<DirectoryLock>(name);
      struct stat held {
      }, named{};
      if (lock->lock(true) && ::fstat(lock->fd(), &held) == 0 &&
          ::stat(name.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        _path = name;
        _lock = std::move(lock);
      }
    }
    if (!_lock)
      throw WebSiteError("cannot write the site " + shown(site.string()) +
                         ": its build directory kept vanishing");
    ::chmod(_path.c_str(), 0755);
  }
  ~BuildDirectory() {
    if (_path.empty()) return;
    std::error_code ec;
    fs::remove_all(_path, ec);
  }
  BuildDirectory(const BuildDirectory&) = delete;
  BuildDirectory& operator=(const BuildDirectory&) = delete;

  const fs::path& path() const { return _path; }
  void release() { _path.clear(); }

 private:
  fs::path _path;
  std::unique_ptr<DirectoryLock> _lock;
};

class SiteWriter {
 public:
  SiteWriter(const fs::path& root, const fs::path& site) : _root(root), _site(site) {}

  void write(const std::string& relative, const std::string& text) const {
    const fs::path path = _root / relative;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(relative, std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        fail(relative, std::strerror(error));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) fail(relative, std::strerror(errno));
  }

  void copy(const fs::path& from, const std::string& relative) const {
    std::error_code ec;
    fs::copy_file(from, _root / relative, ec);
    if (ec) fail(relative, "cannot copy " + from.string() + ": " + ec.message());
  }

  void directory(const std::string& relative) const {
    std::error_code ec;
    fs::create_directories(_root / relative, ec);
    if (ec) fail(relative, ec.message());
  }

 private:
  [[noreturn]] void fail(const std::string& relative, const std::string& reason) const {
    throw WebSiteError("cannot write the site " + _site.string() + " (" + relative +
                       "): " + reason);
  }

  fs::path _root;
  fs::path _site;
};

void requireAssets(const WebAssets& assets) {
  std::vector<fs::path> needed;
  for (const char* name : {"index.html", "site.js"}) needed.push_back(assets.pageDir / name);
  for (const char* name : kViewerFiles) needed.push_back(assets.pageDir / name);
  needed.push_back(assets.threeModule);
  needed.push_back(assets.threeLicence);
  for (const fs::path& p : needed) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
      throw WebSiteError("the web display's files are incomplete: " + p.string() +
                         " is missing; ./setup installs the libraries (npm ci)");
    }
  }
}

void copyAssets(const WebAssets& assets, const SiteWriter& out) {
  for (const char* name : {"index.html", "site.js"}) out.copy(assets.pageDir / name, name);
  for (const char* name : kViewerFiles) out.copy(assets.pageDir / name, name);
  out.directory("lib/three");
  out.copy(assets.threeModule, "lib/three/three.module.js");
  out.copy(assets.threeLicence, "lib/three/LICENSE");
}

// Whether the directory holds this tool's marker: read without following a link or blocking,
// and only when it is a small regular file.
bool isOwnSite(const fs::path& site) {
  const int fd =
      ::open((site / kMarkerName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  struct stat info {};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, text, sizeof text);
  ::close(fd);
  // The tool's name on the first line; any format version of it is the tool's own.
  const std::string_view firstLine = "tavo_look web site\n";
  return got >= static_cast<ssize_t>(firstLine.size()) &&
         std::string_view(text, firstLine.size()) == firstLine;
}

// Puts the finished build in the site's place. An earlier site is swapped out in one step and
// removed; anything else already there is left alone.
void placeSite(BuildDirectory& build, const fs::path& site) {
  std::error_code ec;
  const fs::file_status status = fs::status(site, ec);
  if (!fs::exists(status)) {
    if (std::rename(build.path().c_str(), site.c_str()) != 0) {
      throw WebSiteError("cannot create the site " + site.string() + ": " + std::strerror(errno));
    }
    build.release();
    return;
  }
  if (!fs::is_directory(status) || fs::is_symlink(fs::symlink_status(site, ec))) {
    throw WebSiteError(shown(site.string()) +
                       " exists and is not a directory; choose another site");
  }
  if (!isOwnSite(site) && !fs::is_empty(site, ec)) {
    throw WebSiteError(shown(site.string()) +
                       " exists and is not an event-display site (it has no " + kMarkerName +
                       " marker of tavo_look web), so nothing in it is replaced; choose another "
                       "directory or empty it");
  }
  if (::renameat2(AT_FDCWD, build.path().c_str(), AT_FDCWD, site.c_str(), RENAME_EXCHANGE) != 0) {
    throw WebSiteError("cannot replace the site " + site.string() + ": " + std::strerror(errno));
  }
  // The build directory's name now holds the earlier site, which the guard removes.
}

void appendSiteEntry(std::string& out, const EventInput& e, const std::string& file) {
  out += "{\"key\":";
  appendString(out, e.numbers.key());
  out += ",\"file\":";
  appendString(out, file);
  out += ",\"run\":";
  appendInteger(out, e.numbers.run);
  out += ",\"spill\":";
  appendInteger(out, e.numbers.spill);
  out += ",\"event\":";
  appendInteger(out, e.numbers.event);
  out += ",\"source\":";
  appendString(out, e.source());
  if (!e.label.empty()) {
    out += ",\"label\":";
    appendString(out, e.label);
  }
  out += '}';
}

std::string spillFileName(const EventFileName& n) {
  return "events/run_" + std::to_string(n.run) + "_spill_" + std::to_string(n.spill) + ".json";
}

bool sameSpill(const EventFileName& a, const EventFileName& b) {
  return a.run == b.run && a.spill == b.spill;
}

// The site's absolute path: "site/", "./site" and "a/../site" name the same directory, and the
// build goes beside it, so its parent is made when missing.
fs::path siteLocation(const fs::path& given) {
  fs::path site = fs::absolute(given).lexically_normal();
  if (!site.has_filename()) site = site.parent_path();
  const fs::path parent = site.parent_path();
  if (site == parent) throw WebSiteError(given.string() + ": a site needs a directory of its own");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw WebSiteError("cannot create " + parent.string() + ": " + ec.message());
  return site;
}

// The detector parts as geometry/NN.obj, and their entries and the bounds in site.json.
void writeGeometry(const SiteWriter& out, const std::vector<ObjGeometryPart>& parts,
                   const Bounds& bounds, std::string& index) {
  index += "\"geometry\":[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string number = std::to_string(i);
    if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
    const std::string file = "geometry/" + number + ".obj";
    out.write(file, parts[i].obj);
    if (i) index += ',';
    index += "{\"file\":";
    appendString(index, file);
    index += ",\"name\":";
    appendString(index, parts[i].name);
    index += ",\"color\":\"";
    index += PhoenixEventWriter::ColourText(parts[i].colour);
    index += "\"}";
  }
  index += ']';
  if (bounds.empty) return;
  index += ",\"bounds\":[";
  for (const auto* corner : {&bounds.lo, &bounds.hi}) {
    index += corner == &bounds.lo ? "[" : ",[";
    for (std::size_t k = 0; k < 3; ++k) {
      if (k) index += ',';
      JsonText::appendNumber(index, (*corner)[k]);
    }
    index += ']';
  }
  index += ']';
}

}  // namespace

WebAssets WebAssets::InCheckout(const fs::path& checkout) {
  const fs::path modules = checkout / "node_modules";
  return {checkout / "display" / "web", modules / "three" / "build" / "three.module.js",
          modules / "three" / "LICENSE"};
}

WebAssets WebAssets::Installed(const fs::path& dataDir) {
  const fs::path web = dataDir / "web";
  return {web / "page", web / "three" / "three.module.js", web / "three" / "LICENSE"};
}

WebSiteSummary WebSiteBuilder::Build(const std::vector<std::string>& inputs,
                                     const std::string& geometryFile, const fs::path& given) const {
  if (inputs.empty()) throw WebSiteError("no event files given");
  if (given.empty()) throw WebSiteError("no site directory given");
  const std::vector<EventInput> events = collectInputs(inputs);
  requireAssets(_assets);
  const fs::path site = siteLocation(given);
  BuildDirectory build(site.parent_path(), site);
  const SiteWriter out(build.path(), site);
  copyAssets(_assets, out);
  out.directory("events");
  out.directory("geometry");

  WebSiteSummary summary;
  Bounds bounds;
  std::vector<ObjGeometryPart> parts;
  if (!geometryFile.empty()) {
    // Whatever the geometry file holds is detector, whatever its types are called.
    Scene geometry = read(geometryFile);
    for (Collection& c : geometry.collections) c.detector = true;
    parts = ObjGeometryWriter::Parts(geometry, false, bounds);
  }

  // One spill's events at a time: read, converted, written as one file.
  std::string index = "{\"title\":\"TAVO event display\",\"events\":[";
  std::string spill;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const EventInput& e = events[i];
    const Scene scene = read(e);
    if (i == 0 && geometryFile.empty()) parts = ObjGeometryWriter::Parts(scene, true, bounds);
    spill += i == 0 || !sameSpill(events[i - 1].numbers, e.numbers) ? "{" : ",";
    appendString(spill, e.numbers.key());
    spill += ':';
    summary.skipped += PhoenixEventWriter::AppendEvent(scene, e.numbers, spill).skipped;
    const std::string file = spillFileName(e.numbers);
    if (i) index += ',';
    appendSiteEntry(index, e, file);
    if (i + 1 == events.size() || !sameSpill(events[i + 1].numbers, e.numbers)) {
      spill += "}\n";
      out.write(file, spill);
      spill.clear();
      ++summary.spills;
    }
  }
  summary.events = events.size();
  summary.geometryParts = parts.size();

  index += "],";
  writeGeometry(out, parts, bounds, index);
  index += ",\"skipped\":";
  appendInteger(index, static_cast<long long>(summary.skipped));
  index += "}\n";
  out.write(kMarkerName, kMarkerText);
  // Written last: a directory with site.json is a complete site.
  out.write("site.json", index);
  placeSite(build, site);
  return summary;
}

}  // namespace Display
