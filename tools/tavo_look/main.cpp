// tavo_look: look at HepRep event files without a HepRep viewer.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "tools/ToolSupport.h"

namespace {

struct Command {
  const char* name;
  const char* synopsis;
  int (*run)(const std::vector<std::string>& args);
};

const Command commands[] = {
    {"list",
     "list FILE.heprep...                   collections with their primitive and point counts",
     TavoLook::listCommand},
    {"svg", "svg FILE.heprep... [-o DIR] [--png]  a picture of each event (SVG, and PNG)",
     TavoLook::svgCommand},
    {"web", "web FILE.heprep|DIR... -o SITE       a web site showing the events in 3D",
     TavoLook::webCommand},
    {"serve", "serve SITE [--port N]                serve a site on 127.0.0.1 and print its URL",
     TavoLook::serveCommand},
};

void usage(std::FILE* out) {
  const std::string name = TavoLook::name();
  std::fprintf(out, "usage: %s COMMAND [ARGS]\n\ncommands:\n", name.c_str());
  for (const Command& command : commands) std::fprintf(out, "  %s\n", command.synopsis);
  std::fprintf(out, "\n`%s COMMAND --help` tells more.\n", name.c_str());
}

}  // namespace

namespace TavoLook {

int report(const std::string& command, const std::string& message, int status) {
  std::fprintf(stderr, "%s %s: %s\n", name().c_str(), command.c_str(), message.c_str());
  return status;
}

std::string name() {
  return TavoTools::programName("tavo-look");
}

std::string named(const char* text) {
  static constexpr std::string_view kWritten = "tavo_look";
  const std::string self = name();
  std::string out;
  std::string_view rest = text;
  for (std::size_t at; (at = rest.find(kWritten)) != std::string_view::npos;
       rest.remove_prefix(at + kWritten.size())) {
    out.append(rest.substr(0, at)).append(self);
  }
  return out.append(rest);
}

}  // namespace TavoLook

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return TavoLook::exitUsage;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    usage(stdout);
    return TavoLook::exitOk;
  }
  if (name == "--version") {
    TavoTools::printVersion(std::cout, TavoLook::name().c_str());
    return TavoLook::exitOk;
  }
  for (const Command& command : commands) {
    if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "%s: unknown command \"%s\"\n\n", TavoLook::name().c_str(), name.c_str());
  usage(stderr);
  return TavoLook::exitUsage;
}
