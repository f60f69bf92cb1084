// tavo_look: look at HepRep event files without a HepRep viewer.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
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
  std::fprintf(out, "usage: tavo_look COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& command : commands) std::fprintf(out, "  %s\n", command.synopsis);
  std::fprintf(out, "\n`tavo_look COMMAND --help` tells more.\n");
}

}  // namespace

namespace TavoLook {

int report(const std::string& command, const std::string& message, int status) {
  std::fprintf(stderr, "tavo_look %s: %s\n", command.c_str(), message.c_str());
  return status;
}

int parseCommandLine(const std::string& command, const std::vector<std::string>& args,
                     std::vector<TavoTools::Option> options, const char* help,
                     std::vector<std::string>& operands) {
  bool wanted = false;
  options.push_back({nullptr, "help", 'h', nullptr, "",
                     [&wanted](const std::string&, const std::string&) { wanted = true; }});
  try {
    operands = TavoTools::parseOptions(args, options, [&wanted] { return wanted; });
  } catch (const TavoTools::UsageError& e) {
    return report(command, std::string(e.what()) + " (see --help)", exitUsage);
  }
  if (!wanted) return -1;
  std::fputs(help, stdout);
  return exitOk;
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
    TavoTools::printVersion(std::cout, "tavo_look");
    return TavoLook::exitOk;
  }
  for (const Command& command : commands) {
    if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "tavo_look: unknown command \"%s\"\n\n", name.c_str());
  usage(stderr);
  return TavoLook::exitUsage;
}
