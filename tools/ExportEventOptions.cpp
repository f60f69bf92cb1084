/*
 * Turns the command line into an Options value and prints the usage text, both from one table of
 * option rows. Each row carries an action that stores its value, after any check, in the Options
 * the table was built for; rules that concern several options wait until parsing has ended. A
 * command line that breaks a rule leaves as a UsageError that says what was wrong.
 */
#include "tools/ExportEventOptions.h"

#include <charconv>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "tools/OptionParser.h"
#include "tools/ToolSupport.h"

namespace ExportEvent {

namespace {

constexpr const char* kProg = "tavo-export-event";

using TavoTools::UsageError;

// Takes the whole text as a decimal number or throws. from_chars skips no blanks and accepts no
// leading '+', so " 3" and "+3" are refused, while "-3" passes and callers that need a lower bound
// check it themselves. T sets the range: 3000000000 is too large for a 32-bit int.
template <typename T>
T parseInteger(const std::string& option, const std::string& text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec == std::errc::result_out_of_range) {
    throw UsageError(option + " needs an integer in range, got '" + text + "'");
  }
  // "12x" converts to 12 without an error but leaves ptr at the x, so the end must be compared
  // too.
  if (ec != std::errc() || ptr != end) {
    throw UsageError(option + " needs an integer, got '" + text + "'");
  }
  return value;
}

// "0,3,7": event indices, each from 0 and given once.
void addEvents(Options& opts, const std::string& option, const std::string& list) {
  // For "0,3,7" begin moves through 0, 2 and 4, and the search from 4 finds no comma, which ends
  // the loop after the 7.
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = list.find(',', begin);
    // Without a further comma, npos - begin still exceeds what is left, so substr takes the rest.
    // A trailing comma leaves an empty item, which parseInteger refuses.
    const std::string item = list.substr(begin, comma - begin);
    const int event = parseInteger<int>(option, item);
    if (event < 0) throw UsageError(option + " counts from 0, got " + item);
    // events also holds what earlier --event options added, so "-e 0,3 -e 3" is refused as well.
    for (const int seen : opts.events) {
      if (seen == event) throw UsageError(option + " names event " + item + " twice");
    }
    opts.events.push_back(event);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
}

// What to export: the spill and the events.
std::vector<TavoTools::Option> choiceOptions(Options& o) {
  // The actions hold a reference to o, so the Options must outlive the table and stay where it is.
  // A repeated option overwrites its earlier value, except --event, which adds to the list.
  return {
      {"Choosing the spill (default: the first physics spill of the stream)", "line", 'l', "N",
       "the spill on line N of the stream (1 is the first line)",
       [&o](const std::string& option, const std::string& v) {
         o.line = parseInteger<long>(option, v);
         if (*o.line < 1) throw UsageError(option + " counts from 1, got " + v);
       }},
      {nullptr, "spill", 's', "N", "the first spill whose spill_number is N",
       [&o](const std::string& option, const std::string& v) {
         // Negative numbers pass here, unlike for --line: this is a number to match, not a
         // position.
         o.spill = parseInteger<int>(option, v);
       }},
      {nullptr, "run", 'r', "R", "with --spill: only spills whose run_number is R",
       [&o](const std::string& option, const std::string& v) {
         o.run = parseInteger<int>(option, v);
       }},
      {"Choosing the events", "event", 'e', "I[,J...]",
       "indices of the events in the spill, from 0 (default 0)",
       [&o](const std::string& option, const std::string& v) { addEvents(o, option, v); }},
      {nullptr, "all-events", 'a', nullptr, "every event of the spill that the mode selects",
       [&o](const std::string&, const std::string&) { o.allEvents = true; }},
      {nullptr, "mode", 'm', "M",
       "export only if the event's detector mask passes M (default 0):\n"
       "0 any event; 1 events without detector data; any other\n"
       "value the events whose mask equals it (TOF0 2, TOF1 4,\n"
       "TKU 8, TKD 16, TOF2 32; 62 all five)",
       [&o](const std::string& option, const std::string& v) {
         o.mode = parseInteger<int>(option, v);
       }},
  };
}

// How to write it, where from and where to, and the rest.
std::vector<TavoTools::Option> outputOptions(Options& o) {
  // --flush-lines and --buffered write the same flag, so the later one on the command line wins.
  // The path options stay nullopt unless given, which keeps "not given" apart from an empty value.
  return {
      {nullptr, "display", 0, "N", "non-zero: start the HepRApp viewer on the file and wait",
       [&o](const std::string& option, const std::string& v) {
         o.display = parseInteger<int>(option, v);
       }},
      {nullptr, "flush-lines", 0, nullptr,
       "write each file line by line through the temporary\n"
       "data.heprep in the current directory, the module's own\n"
       "default (the same bytes, slower)",
       [&o](const std::string&, const std::string&) { o.buffered = false; }},
      {nullptr, "buffered", 0, nullptr,
       "build each file in memory and write it at once, renamed\n"
       "into place when complete (the default)",
       [&o](const std::string&, const std::string&) { o.buffered = true; }},
      {"Environment (each option sets the variable; without it the environment is used)",
       "output-dir", 'o', "DIR", "EV_DEST_DIR, created when missing (unset: current directory)",
       [&o](const std::string&, const std::string& v) { o.outputDir = v; }},
      {nullptr, "geometry-dir", 'g', "DIR",
       "EV_GEOM_HOME, the directory of ParentGeometryFile.dat\n"
       "(neither option nor variable: the shipped geometry)",
       [&o](const std::string&, const std::string& v) { o.geometryDir = v; }},
      {nullptr, "detector-geometry", 'd', "FILE",
       "EV_DETGEOM_FILE, the detector-geometry HepRep file\n"
       "(neither option nor variable: the shipped one)",
       [&o](const std::string&, const std::string& v) { o.detectorGeometry = v; }},
      {nullptr, "java-dir", 0, "DIR", "EV_JAVA_DIR, a Java runtime (bin/java under it)",
       [&o](const std::string&, const std::string& v) { o.javaDir = v; }},
      {nullptr, "heprapp-dir", 0, "DIR", "EV_HEPRAPP_DIR, the directory holding HepRApp.jar",
       [&o](const std::string&, const std::string& v) { o.heprappDir = v; }},
      {"Other", "help", 'h', nullptr, "this text",
       [&o](const std::string&, const std::string&) { o.help = true; }},
      {nullptr, "version", 0, nullptr, "the version",
       [&o](const std::string&, const std::string&) { o.version = true; }},
  };
}

// One row per option: the parser's table and the usage text are both made from these.
std::vector<TavoTools::Option> optionTable(Options& o) {
  std::vector<TavoTools::Option> options = choiceOptions(o);
  // Row order shows in the usage text: a row without a section is listed under the last heading
  // before it, so the first of these rows continue the last section of choiceOptions.
  for (TavoTools::Option& option : outputOptions(o)) options.push_back(std::move(option));
  return options;
}

}  // namespace

std::string prog() {
  return TavoTools::programName(kProg);
}

// The exit statuses in this text repeat the values of enum Status, so a change to one needs the
// other.
void usage(std::ostream& out) {
  out << "Usage: " << prog() << " [options] STREAM\n"
      << "Exports events of one spill of the JSON Lines spill STREAM ('-': standard input),\n"
      << "each as OSKEEvent_<run>_<spill>_<event>.heprep, the event joined behind the detector\n"
      << "geometry. Options take their value as '--opt V', '--opt=V' or '-o V'; '--' ends them.\n";
  // Printing calls no action, so this object only gives the table something to refer to and stays
  // unchanged.
  Options unused;
  TavoTools::printOptions(out, optionTable(unused));
  out << "\n"
      << "With --flush-lines, the temporary file data.heprep is written in the current\n"
      << "directory and removed. --display needs a Java runtime (--java-dir) and HepRApp.jar\n"
      << "(--heprapp-dir); HepRApp is a separate download, not part of this tool.\n"
      << "\n"
      << "Exit status (with several events, the status of the first that failed):\n"
      << "  0  the events were exported and their files written\n"
      << "  1  input error: unreadable, compressed or binary stream, a pretty-printed JSON\n"
      << "     document, line not valid JSON, not a valid spill, current or output\n"
      << "     directory not writable\n"
      << "  2  usage error: unknown option, missing or bad option value\n"
      << "  3  the event exists but the selection mode does not select it; nothing written\n"
      << "     (--all-events: the mode selects no event of the spill)\n"
      << "  4  no such event in the spill (index out of range, null entry, no event list)\n"
      << "  5  no such spill: line beyond the end or blank, no spill with that number\n"
      << "  6  the export failed (geometry not readable, no output file written)\n";
}

// Needs argc of at least 1, since the arguments are taken from argv + 1.
Options parseOptions(int argc, char** argv) {
  Options opts;
  const std::vector<std::string> operands =
      TavoTools::parseOptions(std::vector<std::string>(argv + 1, argv + argc), optionTable(opts),
                              [&opts] { return opts.help || opts.version; });
  // Comes before the checks below, so that --help works without a stream. Parsing has stopped at
  // that option too, so nothing after it was looked at.
  if (opts.help || opts.version) return opts;
  if (operands.empty()) throw UsageError("no spill stream given");
  if (operands.size() > 1) {
    throw UsageError("more than one stream given: '" + operands[0] + "' and '" + operands[1] + "'");
  }
  opts.stream = operands[0];
  // Tests whether an option was given, not its value: "--spill 0" counts. These checks follow the
  // parsing, so the order of the options does not matter.
  if (opts.line && opts.spill) throw UsageError("give --line or --spill, not both");
  if (opts.run && !opts.spill) throw UsageError("--run needs --spill");
  if (opts.allEvents && !opts.events.empty()) {
    throw UsageError("give --event or --all-events, not both");
  }
  // Must stay after the check above: adding event 0 earlier would make --all-events alone look
  // like a conflict. Past this point an empty list means allEvents.
  if (opts.events.empty() && !opts.allEvents) opts.events.push_back(0);
  return opts;
}

}  // namespace ExportEvent
