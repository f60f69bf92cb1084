// tavo_look serve: serves a site of `tavo_look web` on this machine only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Commands.h"
#include "tools/ToolSupport.h"

namespace TavoLook {

namespace {

constexpr const char* serveHelp =
    "usage: tavo_look serve SITE [--port N]\n\n"
    "Serves SITE (built by `tavo_look web`) on 127.0.0.1, port N (default 8000; 0 picks a free\n"
    "one), and prints its URL. Only this machine can reach it. Ctrl-C stops it.\n";

// Python's HTTP server, bound to the loopback address. The URL is printed once the port is
// bound, so that a caller reading it can connect straight away.
constexpr const char* server = R"py(import functools, http.server, sys
site, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
try:
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=site))
except OSError as e:
    sys.exit(f"{name} serve: cannot listen on 127.0.0.1 port {port}: {e.strerror}; choose another with --port")
with httpd:
    print(f"{name} serve: {site} at http://127.0.0.1:{httpd.server_address[1]}/ (Ctrl-C stops)", flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
)py";

}  // namespace

int serveCommand(const std::vector<std::string>& args) {
  std::string site;
  long port = 8000;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(named(serveHelp).c_str(), stdout);
      return exitOk;
    }
    if (arg == "--port" || arg == "-p") {
      if (i + 1 == args.size()) return report("serve", arg + " needs a value", exitUsage);
      const std::string& value = args[++i];
      char* end = nullptr;
      errno = 0;
      port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) {
        return report("serve", "--port wants a number from 0 to 65535, not \"" + value + "\"",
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
  const std::string portText = std::to_string(port);
  const std::string self = name();
  const char* const argv[] = {"python3",        "-c",         server, site.c_str(),
                              portText.c_str(), self.c_str(), nullptr};
  // No shell: the site name reaches the server as one argument, whatever it holds.
  ::execv("/usr/bin/python3", const_cast<char* const*>(argv));
  ::execvp("python3", const_cast<char* const*>(argv));
  return report("serve", std::string("cannot start python3: ") + std::strerror(errno), exitFailed);
}

}  // namespace TavoLook
