// tavo_look serve: serves a site of `tavo_look web` on this machine only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Commands.h"
#include "http/HttpServer.h"
#include "http/StopSignals.h"
#include "tools/ToolSupport.h"

namespace TavoLook {

namespace {

constexpr const char* serveHelp =
    "usage: tavo_look serve SITE [--port N]\n\n"
    "Serves SITE (built by `tavo_look web`) on 127.0.0.1, port N (default 8000 or the next\n"
    "free one; 0 picks any free one), and prints its URL. Only this machine can reach it.\n"
    "Ctrl-C stops it.\n";

}  // namespace

int serveCommand(const std::vector<std::string>& args) {
  std::string site;
  std::optional<int> port;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(named(serveHelp).c_str(), stdout);
      return exitOk;
    }
    if (arg == "--port" || arg == "-p") {
      if (i + 1 == args.size()) return report("serve", arg + " needs a value", exitUsage);
      port = parsePort(args[++i]);
      if (!port) {
        return report("serve", "--port wants a number from 0 to 65535, not \"" + args[i] + "\"",
                      exitUsage);
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return report("serve", "unknown option " + arg, exitUsage);
    if (!site.empty()) return report("serve", "one site at a time (see --help)", exitUsage);
    site = arg;
  }
  if (site.empty()) return report("serve", "no site given (see --help)", exitUsage);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(site) / "site.json", ec)) {
    return report("serve",
                  site + " is not an event-display site (no site.json); build one with `" +
                      TavoTools::commandForHints(name()) + " web FILES... -o " + site + "`",
                  exitFailed);
  }
  try {
    const Http::StopSignals stop;
    Http::ServerOptions options;
    options.port = port.value_or(defaultPort);
    options.tryNextPorts = !port;
    Http::Server server(options);
    server.ServeDirectory("/", site);
    std::printf("%s serve: %s at %s (Ctrl-C stops)\n", name(), site.c_str(), server.url().c_str());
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
