// tavo_look serve: serves a site of `tavo_look web` on this machine only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Commands.h"
#include "http/HttpServer.h"
#include "http/StopSignals.h"

namespace TavoLook {

namespace {

constexpr const char* serveHelp =
    "usage: tavo_look serve SITE [--port N]\n\n"
    "Serves SITE (built by `tavo_look web`) on 127.0.0.1, port N (default 8000 or the next\n"
    "free one; 0 picks any free one), and prints its URL. Only this machine can reach it.\n"
    "Ctrl-C stops it.\n";

}  // namespace

// Returns the process exit status. A refused command line ends before any socket is opened, and
// otherwise the call stays in Run until the stop descriptor ends it.
int serveCommand(const std::vector<std::string>& args) {
  std::optional<int> port;
  std::vector<std::string> sites;
  const int parsed = parseCommandLine(
      "serve", args, {{nullptr, "port", 'p', "N", "", portOption(port)}}, serveHelp, sites);
  // parseCommandLine gives -1 for "carry on"; zero or above is a final exit status, such as after
  // --help.
  if (parsed >= 0) return parsed;
  if (sites.size() > 1) return report("serve", "one site at a time (see --help)", exitUsage);
  const std::string site = sites.empty() ? std::string() : sites[0];
  if (site.empty()) return report("serve", "no site given (see --help)", exitUsage);
  // With an error_code, a path that cannot be examined counts as having no site.json instead of
  // throwing; this test stands outside the try block.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(site) / "site.json", ec)) {
    return report("serve",
                  site +
                      " is not an event-display site (no site.json); build one with "
                      "`tavo_look web FILES... -o " +
                      site + "`",
                  exitFailed);
  }
  try {
    // Declared before the server, so it is destroyed after it and its descriptor stays valid
    // throughout Run.
    const Http::StopSignals stop;
    Http::ServerOptions options;
    // Without --port, the search starts at defaultPort and may move on to later ports. With --port
    // 9000, only 9000 is tried, since a port the user named must not change silently.
    options.port = port.value_or(defaultPort);
    options.tryNextPorts = !port;
    Http::Server server(options);
    server.ServeDirectory("/", site);
    std::printf("tavo_look serve: %s at %s (Ctrl-C stops)\n", site.c_str(), server.url().c_str());
    // Stdout into a pipe or file is block buffered, so without the flush the URL could stay unseen
    // while Run blocks.
    std::fflush(stdout);
    server.Run(stop.fd());
  } catch (const Http::ServerError& e) {
    return report("serve", std::string(e.what()) + "; choose another with --port", exitFailed);
  } catch (const std::runtime_error& e) {
    return report("serve", e.what(), exitFailed);
  }
  return exitOk;
}

}  // namespace TavoLook
