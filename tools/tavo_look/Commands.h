#ifndef TAVO_TOOLS_TAVO_LOOK_COMMANDS_H
#define TAVO_TOOLS_TAVO_LOOK_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "display/WebSiteBuilder.h"
#include "tools/OptionParser.h"

// The subcommands of tavo_look. Each gets the arguments after its name and returns the exit
// status: 0 done, 1 some input could not be read or some output not written, 2 usage error.
// A new command is one function here, its source file, and one row in main.cpp's table.
namespace TavoLook {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

int listCommand(const std::vector<std::string>& args);
int svgCommand(const std::vector<std::string>& args);
int webCommand(const std::vector<std::string>& args);
int serveCommand(const std::vector<std::string>& args);
int liveCommand(const std::vector<std::string>& args);

// The port the servers try first; the next free one is taken unless --port names one.
constexpr int defaultPort = 8000;
// The installed page and libraries when this is an installed tavo_look, else the checkout's.
Display::WebAssets webAssets();

// A --port value: a number from 0 to 65535, else nothing.
std::optional<int> parsePort(const std::string& text);

// "tavo_look CMD: message" on standard error; returns status so callers can `return usage(...)`.
int report(const std::string& command, const std::string& message, int status);

// The action of an option whose value is a port: parsePort's, else a usage error.
TavoTools::Option::Action portOption(std::optional<int>& port);
// The action of an option that keeps its value in `value`.
TavoTools::Option::Action valueOption(std::string& value);

// Parses a command's arguments by `options` plus -h/--help into `operands`. Returns -1 to go
// on, or the status to exit with: exitOk after printing `help`, exitUsage after a usage error.
int parseCommandLine(const std::string& command, const std::vector<std::string>& args,
                     std::vector<TavoTools::Option> options, const char* help,
                     std::vector<std::string>& operands);

}  // namespace TavoLook

#endif
