#ifndef TAVO_TOOLS_TAVO_LOOK_COMMANDS_H
#define TAVO_TOOLS_TAVO_LOOK_COMMANDS_H

#include <string>
#include <vector>

// The subcommands of tavo-look. Each gets the arguments after its name and returns the exit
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

// "tavo-look CMD: message" on standard error; returns status so callers can `return usage(...)`.
int report(const std::string& command, const std::string& message, int status);

// The tool's name as it was started (tavo-look installed and in the build, or a link's name).
std::string name();
// `text` with every "tavo_look" in it naming the tool as it was started.
std::string named(const char* text);

}  // namespace TavoLook

#endif
