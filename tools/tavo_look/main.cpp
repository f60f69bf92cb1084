// tavo_look: look at HepRep event files without a HepRep viewer.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "display/Utf8Text.h"
#include "tools/ToolSupport.h"

namespace {

// One row of the command table. The run function receives the arguments after the command's name
// and returns the process exit status.
struct Command {
  const char* name;
  const char* synopsis;
  int (*run)(const std::vector<std::string>& args);
};

// Both the usage text and the dispatch in main read this table, so a new row makes a command
// callable and lists it. The gap inside each synopsis is padded by hand to line up the
// descriptions.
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
    {"live", "live DIR [--bind ADDR] [--port N]    a page that follows DIR's new event files",
     TavoLook::liveCommand},
};

// The caller picks the stream: stdout when help was asked for, stderr after a mistake, so that
// errors do not mix with piped output.
void usage(std::FILE* out) {
  std::fprintf(out, "usage: tavo_look COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& command : commands) std::fprintf(out, "  %s\n", command.synopsis);
  std::fprintf(out, "\n`tavo_look COMMAND --help` tells more.\n");
}

}  // namespace

namespace TavoLook {

// Accepts decimal digits only, so "+80", "-1" and " 80" give nullopt, while leading zeros pass:
// "00080" is 80.
std::optional<int> parsePort(const std::string& text) {
  // Five digits are at most 99999, so the sum below cannot overflow an int and the range test can
  // wait until the end.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// Hands status back unchanged, so that a caller can print the message and leave in a single return
// statement.
int report(const std::string& command, const std::string& message, int status) {
  // Messages carry names and values from files: never raw control characters, never a
  // screenful of one value.
  std::fprintf(stderr, "tavo_look %s: %s\n", command.c_str(),
               Display::Utf8Text::ForTerminal(message, 2000).c_str());
  return status;
}

// The action keeps a reference to port, which must outlive the parsing. Port stays empty when the
// option is absent, which lets serve tell "not given" from an explicit 0. A bad value throws
// UsageError, which parseCommandLine turns into exitUsage.
TavoTools::Option::Action portOption(std::optional<int>& port) {
  return [&port](const std::string& option, const std::string& value) {
    port = parsePort(value);
    if (!port)
      throw TavoTools::UsageError(option + " wants a number from 0 to 65535, not \"" + value +
                                  "\"");
  };
}

// Each use overwrites the string, so a repeated option keeps its last value. An empty value looks
// the same to the command as an option that was not given.
TavoTools::Option::Action valueOption(std::string& value) {
  return [&value](const std::string&, const std::string& v) { value = v; };
}

// Returns -1 when the command should go on, otherwise the exit status to leave with. The options
// are taken by value because the help option is appended here, which gives each command -h and
// --help without listing them.
int parseCommandLine(const std::string& command, const std::vector<std::string>& args,
                     std::vector<TavoTools::Option> options, const char* help,
                     std::vector<std::string>& operands) {
  bool wanted = false;
  options.push_back({nullptr, "help", 'h', nullptr, "",
                     [&wanted](const std::string&, const std::string&) { wanted = true; }});
  try {
    // The callback lets parseOptions find out during the parsing whether help has been requested.
    operands = TavoTools::parseOptions(args, options, [&wanted] { return wanted; });
  } catch (const TavoTools::UsageError& e) {
    return report(command, std::string(e.what()) + " (see --help)", exitUsage);
  }
  if (!wanted) return -1;
  std::fputs(help, stdout);
  return exitOk;
}

}  // namespace TavoLook

// Handles the global options, then passes the remaining arguments to the first table row with a
// matching name.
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
    if (name != command.name) continue;
    try {
      // argc is at least 2 here, so argv + 2 is at most the end of the range; a command without
      // arguments gets an empty vector.
      return command.run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::bad_alloc&) {
      // Whatever was being written was a temporary file or build directory, removed on the
      // way here; what is already in place stays whole. No allocation from here on.
      std::fprintf(stderr,
                   "tavo_look %s: out of memory: the input needs more memory than this process "
                   "may use; the output being written was discarded\n",
                   command.name);
      return TavoLook::exitFailed;
    }
  }
  // Reached only when no row matched, since a match returns from inside the loop.
  std::fprintf(stderr, "tavo_look: unknown command \"%s\"\n\n", name.c_str());
  usage(stderr);
  return TavoLook::exitUsage;
}
