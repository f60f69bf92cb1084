/*
 * Runs getopt_long over a caller's table of options and prints the same table as help. Each row
 * gets an integer, its short letter or a number above all letters, which getopt_long returns and
 * which leads back to the row and its action. Operands are gathered in order, and errors are
 * thrown as UsageError instead of being printed by getopt. getopt keeps its state in globals, so
 * two parses must not overlap.
 */
#include "tools/OptionParser.h"

#include <getopt.h>

#include <string_view>

namespace TavoTools {

namespace {

// 256 lies above every char, so these values cannot meet a letter, '?', ':' or the operand value
// 1; row 5 gets 261.
constexpr int kLongOnly = 256;  // getopt_long's value of option i without a short form: 256 + i

int valueOf(const std::vector<Option>& options, std::size_t i) {
  return options[i].shortName ? options[i].shortName : kLongOnly + static_cast<int>(i);
}

const Option* optionOf(const std::vector<Option>& options, int value) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (valueOf(options, i) == value) return &options[i];
  }
  return nullptr;
}

// The unknown option's text, and the long options it could abbreviate when it is ambiguous.
std::string unknownOption(const std::vector<Option>& options, const std::string& arg) {
  if (arg.rfind("--", 0) != 0) return "unknown option '" + arg + "'";
  const std::string text = arg.substr(0, arg.find('='));
  std::string matches;
  int count = 0;
  for (const Option& o : options) {
    // A name shorter than the typed text cannot match, as substr then returns all of it. With rows
    // heprapp-dir and help, "--he" matches both. Old spellings, which have no help, are not
    // suggested.
    if (o.help &&
        std::string_view(o.name).substr(0, text.size() - 2) == std::string_view(text).substr(2)) {
      matches += std::string(count++ ? ", --" : "--") + o.name;
    }
  }
  if (count > 1) return "ambiguous option '" + text + "': " + matches;
  return "unknown option '" + text + "'";
}

}  // namespace

std::vector<std::string> parseOptions(const std::vector<std::string>& args,
                                      const std::vector<Option>& options,
                                      const std::function<bool()>& stop) {
  std::vector<option> table;
  // '-': operands come back in order as value 1; ':' tells a missing value from an unknown option.
  std::string shortOptions = "-:";
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    table.push_back(
        {o.name, o.valueName ? required_argument : no_argument, nullptr, valueOf(options, i)});
    if (o.shortName) shortOptions += std::string(1, o.shortName) + (o.valueName ? ":" : "");
  }
  table.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> argvText;
  argvText.reserve(args.size() + 1);
  argvText.emplace_back("tool");
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argvText is complete; a later insertion could move the strings
  // and leave them dangling.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argvText.size());

  std::vector<std::string> operands;
  opterr = 0;
  optind = 0;  // 0, not 1: getopt starts afresh, for a second parse in one process
  int c;
  while ((c = getopt_long(argc, argv.data(), shortOptions.c_str(), table.data(), nullptr)) != -1) {
    if (c == 1) {
      operands.emplace_back(optarg);
      continue;
    }
    // For a missing value getopt puts the row's integer in optopt, for long and short forms alike.
    if (c == ':') {
      const Option* o = optionOf(options, optopt);
      throw UsageError((o ? std::string("--") + o->name : std::string(argv[optind - 1])) +
                       " needs a value");
    }
    const Option* o = c == '?' ? nullptr : optionOf(options, c);
    if (!o) {
      // A known option given a value it does not take comes back as '?' with its own value.
      if (const Option* known = optopt ? optionOf(options, optopt) : nullptr)
        throw UsageError(std::string("--") + known->name + " takes no value");
      // For an unknown short option optopt is its letter; for an unknown or ambiguous long one it
      // is 0, and the text has to come from argv.
      if (optopt) throw UsageError(std::string("unknown option '-") + char(optopt) + "'");
      throw UsageError(unknownOption(options, argv[optind - 1]));
    }
    // The action receives the long name even for a short form, so a bad "-l 0" is reported as
    // "--line".
    o->apply(std::string("--") + o->name, optarg ? optarg : "");
    if (stop && stop()) return operands;
  }
  // What is left here are the arguments after "--"; earlier operands arrived as value 1.
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  return operands;
}

void printOptions(std::ostream& out, const std::vector<Option>& options) {
  constexpr std::size_t kColumn = 28;
  for (const Option& o : options) {
    if (!o.help) continue;
    if (o.section) out << "\n" << o.section << ":\n";
    std::string left = std::string("  ") +
                       (o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ")) +
                       "--" + o.name + (o.valueName ? std::string(" ") + o.valueName : "");
    // "  -d, --detector-geometry FILE" has 30 characters, so it gets a line of its own and its
    // help starts on the next; a text below 28 is padded and shares the line.
    if (left.size() >= kColumn) {
      out << left << "\n";
      left.clear();
    }
    left.resize(kColumn, ' ');
    std::string_view help = o.help;
    for (std::size_t nl; (nl = help.find('\n')) != std::string_view::npos;
         help.remove_prefix(nl + 1)) {
      out << left << help.substr(0, nl) << "\n";
      left.assign(kColumn, ' ');
    }
    out << left << help << "\n";
  }
}

}  // namespace TavoTools
