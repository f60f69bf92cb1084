#include "display/WebSiteBuilder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "display/EventFileName.h"
#include "display/HepRepReader.h"
#include "display/JsonText.h"
#include "display/ObjGeometryWriter.h"
#include "display/PhoenixEventWriter.h"

namespace fs = std::filesystem;

namespace Display {

namespace {

using JsonText::appendInteger;
using JsonText::appendString;

constexpr const char* eventFilePattern = "OSKEEvent_<run>_<spill>_<event>.heprep";
const char* const pageFiles[] = {"index.html", "site.js", "viewer.js", "viewer.css"};

struct EventInput {
  EventFileName numbers;
  fs::path path;
};

std::vector<EventInput> collectInputs(const std::vector<std::string>& inputs) {
  std::vector<EventInput> events;
  for (const std::string& input : inputs) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::exists(status)) throw WebSiteError(input + ": no such file or directory");
    if (!fs::is_directory(status)) {
      const auto numbers = EventFileName::Parse(input);
      if (!numbers) {
        throw WebSiteError(input + ": not named " + eventFilePattern +
                           ", so its run, spill and event are unknown");
      }
      events.push_back({*numbers, input});
      continue;
    }
    std::size_t found = 0;
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
      const auto numbers = EventFileName::Parse(it->path().filename().string());
      std::error_code typeError;
      if (numbers && it->is_regular_file(typeError)) {
        events.push_back({*numbers, it->path()});
        ++found;
      }
    }
    if (ec) throw WebSiteError(input + ": cannot list the directory: " + ec.message());
    if (!found) {
      throw WebSiteError(input + ": no event files (" + eventFilePattern + ") in this directory");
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
      if (fs::equivalent(unique.back().path, e.path, ec)) continue;
      throw WebSiteError("two files for " + e.numbers.key() + ": " + unique.back().path.string() +
                         " and " + e.path.string());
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

// A new directory beside the site, removed again unless the build hands it over.
class BuildDirectory {
 public:
  BuildDirectory(const fs::path& parent, const fs::path& site) {
    std::string name = (parent / ("." + site.filename().string() + ".building-XXXXXX")).string();
    if (!::mkdtemp(name.data())) {
      throw WebSiteError("cannot write the site " + site.string() + ": " + std::strerror(errno) +
                         " (in " + parent.string() + ")");
    }
    path_ = name;
    ::chmod(path_.c_str(), 0755);
  }
  ~BuildDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  BuildDirectory(const BuildDirectory&) = delete;
  BuildDirectory& operator=(const BuildDirectory&) = delete;

  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

class SiteWriter {
 public:
  SiteWriter(const fs::path& root, const fs::path& site) : root_(root), site_(site) {}

  void write(const std::string& relative, const std::string& text) const {
    const fs::path path = root_ / relative;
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
    fs::copy_file(from, root_ / relative, ec);
    if (ec) fail(relative, "cannot copy " + from.string() + ": " + ec.message());
  }

  void directory(const std::string& relative) const {
    std::error_code ec;
    fs::create_directories(root_ / relative, ec);
    if (ec) fail(relative, ec.message());
  }

 private:
  [[noreturn]] void fail(const std::string& relative, const std::string& reason) const {
    throw WebSiteError("cannot write the site " + site_.string() + " (" + relative +
                       "): " + reason);
  }

  fs::path root_;
  fs::path site_;
};

void requireAssets(const WebAssets& assets) {
  std::vector<fs::path> needed;
  for (const char* name : pageFiles) needed.push_back(assets.pageDir / name);
  needed.push_back(assets.threeModule);
  needed.push_back(assets.phoenixBundle / "phoenix.min.js");
  for (const fs::path& p : needed) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) {
      throw WebSiteError("the web display's files are incomplete: " + p.string() +
                         " is missing; ./setup installs the libraries (npm ci)");
    }
  }
}

void copyAssets(const WebAssets& assets, const SiteWriter& out) {
  for (const char* name : pageFiles) out.copy(assets.pageDir / name, name);
  out.directory("lib/three");
  out.copy(assets.threeModule, "lib/three/three.module.js");
  out.directory("lib/phoenix");
  std::error_code ec;
  for (fs::directory_iterator it(assets.phoenixBundle, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) {
      out.copy(it->path(), "lib/phoenix/" + it->path().filename().string());
    }
  }
  if (ec) {
    throw WebSiteError("cannot list " + assets.phoenixBundle.string() + ": " + ec.message());
  }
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
  if (!fs::is_directory(status)) {
    throw WebSiteError(site.string() + " exists and is not a directory; choose another site");
  }
  if (!fs::exists(site / "site.json", ec) && !fs::is_empty(site, ec)) {
    throw WebSiteError(site.string() +
                       " exists and is not an event-display site (it has no site.json); "
                       "choose another directory or empty it");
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
  appendString(out, e.path.filename().string());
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
          modules / "phoenix-event-display" / "dist" / "bundle"};
}

WebAssets WebAssets::Installed(const fs::path& dataDir) {
  const fs::path web = dataDir / "web";
  return {web / "page", web / "three" / "three.module.js", web / "phoenix"};
}

WebSiteSummary WebSiteBuilder::Build(const std::vector<std::string>& inputs,
                                     const std::string& geometryFile, const fs::path& given) const {
  if (inputs.empty()) throw WebSiteError("no event files given");
  if (given.empty()) throw WebSiteError("no site directory given");
  const std::vector<EventInput> events = collectInputs(inputs);
  requireAssets(assets_);
  const fs::path site = siteLocation(given);
  BuildDirectory build(site.parent_path(), site);
  const SiteWriter out(build.path(), site);
  copyAssets(assets_, out);
  out.directory("events");
  out.directory("geometry");

  WebSiteSummary summary;
  Bounds bounds;
  std::vector<ObjGeometryPart> parts;
  if (!geometryFile.empty()) parts = ObjGeometryWriter::Parts(read(geometryFile), false, bounds);

  // One spill's events at a time: read, converted, written as one file.
  std::string index = "{\"title\":\"TAVO event display\",\"events\":[";
  std::string spill;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const EventInput& e = events[i];
    const Scene scene = read(e.path);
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
  // Written last: a directory with site.json is a complete site.
  out.write("site.json", index);
  placeSite(build, site);
  return summary;
}

}  // namespace Display
