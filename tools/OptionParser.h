// The one option parser of the C++ tools and subcommands: getopt_long over a table, so that
// every tool takes "--opt V", "--opt=V", "-o V", unambiguous abbreviations of the long
// forms, and "--" to end the options; the usage text's option list comes from the same table.
#ifndef TOOLS_OPTIONPARSER_H
#define TOOLS_OPTIONPARSER_H

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace TavoTools {

// Wrong use of a tool; the message says what was wrong, without the tool's name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Option {
  using Action = std::function<void(const std::string& option, const std::string& value)>;
  const char* section;    // usage heading the option is listed under, or nullptr
  const char* name;       // long form, without the dashes
  char shortName;         // 0: long form only
  const char* valueName;  // nullptr: the option takes no value
  const char* help;       // may span lines; nullptr: an old spelling, accepted but not listed
  // Called with "--name" and the value ("" for an option without one); throws UsageError
  // for a bad value.
  Action apply;
};

// Parses `args` (the arguments after the program or subcommand name); returns the operands,
// in order. Options and operands may be mixed; after "--" everything is an operand. Parsing
// stops early, with the operands so far, once `stop()` says so (after --help, say).
std::vector<std::string> parseOptions(const std::vector<std::string>& args,
                                      const std::vector<Option>& options,
                                      const std::function<bool()>& stop = nullptr);

// The listed options, one block per section, help in a column.
void printOptions(std::ostream& out, const std::vector<Option>& options);

}  // namespace TavoTools

#endif  // TOOLS_OPTIONPARSER_H
