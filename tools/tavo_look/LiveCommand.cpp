// tavo_look live: a page that shows the newest event files of a directory as they come.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Commands.h"
#include "display/HepRepReader.h"
#include "display/ObjGeometryWriter.h"
#include "http/HttpServer.h"
#include "http/StopSignals.h"
#include "live/DirectoryWatcher.h"
#include "live/EventStore.h"
#include "live/LiveFeed.h"

namespace TavoLook {

namespace {

// Runs a small web server that shows a directory's newest events. parseLive fills LiveOptions, and
// serveLive joins the parts: a DirectoryWatcher on the directory, an EventStore that the request
// handlers read from, and a LiveFeed that is given both and whose callback publishes to the page's
// stream. The store is shared between the feed and the handlers and has to outlive them. Problems
// at the start either return a status at once or reach liveCommand as exceptions, which it turns
// into exit statuses.
constexpr const char* kLiveHelp =
    "usage: tavo_look live DIR [--bind ADDR] [--port N] [-d GEOMETRY.heprep] [--keep N] "
    "[--scan]\n\n"
    "Serves a page that shows the newest event file of DIR in 3D and follows the directory:\n"
    "each new OSKEEvent_<run>_<spill>_<event>.heprep (also .heprep.gz, and the entries of\n"
    "the runner's --zip-spill archives) shows on the page within a second or two, without a\n"
    "reload. The page lists the last N events (--keep, default 100), newest first.\n\n"
    "The page's URL is the first line on standard output. Ctrl-C or SIGTERM stops it.\n\n"
    "  --bind ADDR   the address to listen on (default 127.0.0.1, this machine only);\n"
    "                0.0.0.0 opens it to the network: the page has no login\n"
    "  --port N      the port (default 8000 or the next free one; 0 any free one)\n"
    "  -d, --detector-geometry FILE\n"
    "                the detector outlines from a detector-geometry HepRep file, else from\n"
    "                the first event file (old spelling: -g, --geometry)\n"
    "  --keep N      how many events the page offers (default 100)\n"
    "  --scan        look at DIR every second instead of being told by the kernel (inotify);\n"
    "                chosen by itself on network file systems\n\n"
    "Exit status: 0 stopped by a signal, 1 DIR, GEOMETRY or the address not usable, 2 usage.\n";

// route opens the stream under this path and the feed's callback publishes to it; the two must
// agree or the page would get no updates.
constexpr const char* kStreamPath = "/live/stream";

// Takes the number out of a name such as "42.json" with suffix ".json", which gives 42. The name
// must be longer than the suffix, so ".json" alone gives nothing.
std::optional<long long> idOf(const std::string& name, const std::string& suffix) {
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string digits = name.substr(0, name.size() - suffix.size());
  // Twelve digits fit easily in a long long, so stoll below cannot overflow and throw on a long
  // request path. Allowing digits only also rules out signs and blanks.
  if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(digits);
}

// port has no default value here because serveLive treats a port that was asked for differently
// from the usual one.
struct LiveOptions {
  std::string geometry;
  std::string bind = "127.0.0.1";
  std::optional<int> port;
  long long keep = 100;
  bool scan = false;
  std::vector<std::string> directories;
};

// The parser's status: below zero to go on, else the exit status.
int parseLive(const std::vector<std::string>& args, LiveOptions& o) {
  // The actions write straight into o, so it must outlive this call; the operands land in
  // o.directories.
  return parseCommandLine(
      "live", args,
      {{nullptr, "bind", 0, "ADDR", "", valueOption(o.bind)},
       {nullptr, "port", 'p', "N", "", portOption(o.port)},
       {nullptr, "detector-geometry", 'd', "FILE", "", valueOption(o.geometry)},
       // The old spellings; -g is the geometry directory in the other tools.
       {nullptr, "geometry", 'g', "FILE", nullptr, valueOption(o.geometry)},
       {nullptr, "keep", 0, "N", "",
        [&o](const std::string& option, const std::string& value) {
          // The tests run from left to right, and the length and digit tests must come before
          // stoll, which would throw on other text. "0" passes them and fails the last; "1000000"
          // has seven digits and is refused by its length.
          if (value.empty() || value.size() > 6 ||
              value.find_first_not_of("0123456789") != std::string::npos || std::stoll(value) < 1) {
            throw TavoTools::UsageError(option + " wants a number from 1 to 999999, not \"" +
                                        value + "\"");
          }
          o.keep = std::stoll(value);
        }},
       {nullptr, "scan", 0, nullptr, "",
        [&o](const std::string&, const std::string&) { o.scan = true; }}},
      kLiveHelp, o.directories);
}

// The first of the page's files that is missing, if one is.
std::optional<std::filesystem::path> missingAsset(const Display::WebAssets& assets) {
  std::vector<std::filesystem::path> needed = {assets.pageDir / "live.html",
                                               assets.pageDir / "live.js"};
  for (const char* name : Display::kViewerFiles) needed.push_back(assets.pageDir / name);
  needed.push_back(assets.threeModule);
  for (const std::filesystem::path& file : needed) {
    // With the error_code form a file that cannot be examined counts as missing instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// The handlers keep a reference to the store, not a copy, so it must live as long as the server.
// serveLive declares it before the server for that reason.
void route(Http::Server& server, Live::EventStore& store, const Display::WebAssets& assets) {
  server.ServeDirectory("/", assets.pageDir, "live.html");
  server.ServeDirectory("/lib/three/", assets.threeModule.parent_path());
  server.Handle("/live/events/",
                [&store](const std::string& path) -> std::optional<Http::Response> {
                  // For "/live/events/17.json" the part after the prefix is "17.json" and the id
                  // 17. A name that is no number, and an id for which the store has no data, both
                  // yield an empty result instead of a response.
                  const auto id = idOf(path.substr(std::string("/live/events/").size()), ".json");
                  if (!id) return std::nullopt;
                  auto data = store.EventData(*id);
                  if (!data) return std::nullopt;
                  return Http::Response{200, "application/json", std::move(*data)};
                });
  server.Handle(
      "/live/geometry/", [&store](const std::string& path) -> std::optional<Http::Response> {
        // idOf lets only digits through, so the index is never negative and the cast keeps its
        // value.
        const auto index = idOf(path.substr(std::string("/live/geometry/").size()), ".obj");
        if (!index) return std::nullopt;
        auto obj = store.GeometryPart(static_cast<std::size_t>(*index));
        if (!obj) return std::nullopt;
        return Http::Response{200, "text/plain; charset=utf-8", std::move(*obj)};
      });
  // The text is made from the store's state when the function is called, not once at this point,
  // so it can include events that came later.
  server.Stream(kStreamPath, [&store] { return Http::Server::EventText("state", store.State()); });
}

// The URL first on standard output, then what the user should know of it on standard error.
void announce(const Http::Server& server, const Live::DirectoryWatcher& watcher,
              const std::string& directory) {
  std::printf("%s\n", server.url().c_str());
  // When standard output is a pipe it is buffered in full, and without the flush a program waiting
  // for the URL would not see it while the server runs.
  std::fflush(stdout);
  if (server.reachableFromOutside()) {
    // These two calls use report only for its output; the status it returns is not needed.
    report("live",
           "WARNING: the page has no login: anyone who reaches " + server.url() +
               " sees the events of " + directory,
           exitOk);
  }
  if (watcher.mode() == Live::DirectoryWatcher::Mode::Scan && !watcher.scanReason().empty()) {
    report("live", "looking at " + directory + " every second: " + watcher.scanReason(), exitOk);
  }
}

// The order of the declarations matters, because locals are destroyed in reverse: the feed goes
// first, then the mutex, the server, the watcher and the store. The feed's callbacks therefore
// have the server and the mutex for as long as the feed exists.
int serveLive(const LiveOptions& o, const std::string& directory) {
  // Before any thread, so that all of them leave the signals to the server's poll().
  const Http::StopSignals stop;
  Live::EventStore store(static_cast<std::size_t>(o.keep), directory);
  if (!o.geometry.empty()) {
    // The geometry is read before the watcher and the server are made, so an unreadable file ends
    // the command with status 1 before any port is opened.
    try {
      Display::Bounds bounds;
      const auto parts =
          Display::ObjGeometryWriter::Parts(Display::HepRepReader::Read(o.geometry), false, bounds);
      store.SetGeometry(parts, bounds);
    } catch (const Display::ReadError& e) {
      return report("live", e.what(), exitFailed);
    }
  }
  Live::DirectoryWatcher watcher(directory, o.scan ? Live::DirectoryWatcher::Mode::Scan
                                                   : Live::DirectoryWatcher::Mode::Inotify);
  const Display::WebAssets assets = webAssets();
  // Checked before the server is made, so an incomplete installation is reported at the start and
  // not as a page that stays blank.
  if (const auto missing = missingAsset(assets)) {
    return report("live",
                  "the web display's files are incomplete: " + missing->string() +
                      " is missing; ./setup installs the libraries (npm ci)",
                  exitFailed);
  }
  Http::ServerOptions options;
  options.bindAddress = o.bind;
  options.port = o.port.value_or(defaultPort);
  // Without --port the server starts at 8000 and may move on to the next free port. With --port
  // 8000 it is that one or an error, since the user may have given the address to others.
  options.tryNextPorts = !o.port;
  Http::Server server(options);
  // The paths are registered before the feed exists, so its first message already finds the stream
  // in place.
  route(server, store, assets);
  announce(server, watcher, directory);
  std::mutex errors;
  Live::LiveFeed feed(
      watcher, store, static_cast<std::size_t>(o.keep),
      [&server](const std::string& event, const std::string& data) {
        server.Publish(kStreamPath, Http::Server::EventText(event, data));
      },
      [&errors](const std::string& message) {
        // The lock lets one message be written at a time, so that two reports cannot mix on
        // standard error.
        const std::lock_guard<std::mutex> lock(errors);
        report("live", message, exitFailed);
      });
  // The call keeps this function, and with it all the objects above, alive while the page is
  // served; the descriptor from stop is what lets a signal end it.
  server.Run(stop.fd());
  return exitOk;
}

}  // namespace

int liveCommand(const std::vector<std::string>& args) {
  LiveOptions o;
  const int parsed = parseLive(args, o);
  if (parsed >= 0) return parsed;
  if (o.directories.size() > 1)
    return report("live", "one directory at a time (see --help)", exitUsage);
  // An empty argument, as from an unset shell variable in quotes, is treated like a missing one
  // instead of being passed on as a path.
  const std::string directory = o.directories.empty() ? std::string() : o.directories[0];
  if (directory.empty()) return report("live", "no directory given (see --help)", exitUsage);
  try {
    return serveLive(o, directory);
  } catch (const Live::WatchError& e) {
    return report("live", e.what(), exitFailed);
  } catch (const Http::ServerError& e) {
    // Handled apart from the general case below so that the message can name the options that may
    // help.
    return report("live", std::string(e.what()) + "; choose another with --bind or --port",
                  exitFailed);
  } catch (const std::runtime_error& e) {
    return report("live", e.what(), exitFailed);
  }
}

}  // namespace TavoLook
