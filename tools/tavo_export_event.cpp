// tavo_export_event: exports chosen events of one spill of a JSON Lines spill stream, each as a
// HepRep file, and on request starts the HepRApp viewer on each. See usage() for the options
// and the exit statuses.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "event-viewer/EVExporter.h"
#include "event-viewer/EVGeometryCache.h"
#include "event-viewer/EVHepRepExporter.h"
#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"
#include "framework/OneLine.h"
#include "framework/Spill.h"
#include "tools/OptionParser.h"
#include "tools/ToolSupport.h"

namespace {

// Turns a command line into exported files in three stages: parseOptions fills an Options,
// readSpill picks one line of the stream and converts it, and run hands each chosen event to a
// single EVExporter through exportEvent. Paths reach the exporter as environment variables, so
// prepareOutput has to run before the exporter is made. Errors travel as exceptions: UsageError
// ends in main with status 2, while Failure carries its own status. Inside the event loop run
// catches Failure itself, so one bad event does not stop the rest. The converted Data must stay
// alive through the whole loop, since the spill and its event list are reached through it.
constexpr const char* kProg = "tavo_export_event";

// These values are the process's exit statuses, and usage() prints the same numbers as text, so a
// change here needs one there. kExported also serves run() as the mark for "no failure so far".
enum Status {
  kExported = 0,
  kInputError = 1,
  kUsage = 2,
  kNotSelected = 3,
  kNoSuchEvent = 4,
  kNoSuchSpill = 5,
  kExportFailed = 6,
};

// The optional members tell "not given" from any value given, which the checks in parseOptions and
// the fallbacks in orShipped depend on. After parseOptions, events is filled or allEvents is set,
// not both.
struct Options {
  bool help = false;
  bool version = false;
  std::string stream;
  std::optional<long> line;
  std::optional<int> spill;
  std::optional<int> run;
  std::vector<int> events;  // empty: event 0, unless allEvents
  bool allEvents = false;
  int mode = 0;
  int display = 0;
  bool buffered = false;
  std::optional<std::string> outputDir, geometryDir, detectorGeometry, javaDir, heprappDir;
};

using TavoTools::UsageError;

// The whole text must be one number: from_chars skips no blanks and takes no plus sign, so " 5"
// and "+5" are refused. T sets the range, so the same digits may fit a long and not an int.
template <typename T>
T parseInteger(const std::string& option, const std::string& text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Empty text would come back from from_chars as an invalid argument, so it is tested here to
  // share the "in range" message. As an int, 99999999999 ends here too.
  if (text.empty() || ec == std::errc::result_out_of_range) {
    throw UsageError(option + " needs an integer in range, got '" + text + "'");
  }
  // For "12x" from_chars succeeds with 12 and stops at the x; only the comparison of ptr with end
  // catches the rest.
  if (ec != std::errc() || ptr != end) {
    throw UsageError(option + " needs an integer, got '" + text + "'");
  }
  return value;
}

// "0,3,7": event indices, each from 0 and given once.
void addEvents(Options& opts, const std::string& option, const std::string& list) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = list.find(',', begin);
    // At the last item comma is npos, and the huge count that results is cut by substr to the end
    // of the text. With "0,3,7" begin goes 0, 2, 4 and the items are "0", "3", "7". A trailing
    // comma leaves begin at the text's size, which substr allows; the empty item is then refused
    // by parseInteger.
    const std::string item = list.substr(begin, comma - begin);
    const int event = parseInteger<int>(option, item);
    if (event < 0) throw UsageError(option + " counts from 0, got " + item);
    // The events of earlier calls are in this list too, so an index repeated in a second --event
    // is refused like one repeated within a list.
    for (const int seen : opts.events) {
      if (seen == event) throw UsageError(option + " names event " + item + " twice");
    }
    opts.events.push_back(event);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
}

// One row per option: the parser's table and the usage text are both made from these.
std::vector<TavoTools::Option> optionTable(Options& o) {
  // Every action holds a reference to o, so the Options passed in must outlive the table and stay
  // where it is. Checks on a single value belong in its action, which knows the option's name for
  // the message; checks between options wait for parseOptions, when all are known.
  return {
      {"Choosing the spill (default: the first physics spill of the stream)", "line", 'l', "N",
       "the spill on line N of the stream (1 is the first line)",
       [&o](const std::string& option, const std::string& v) {
         o.line = parseInteger<long>(option, v);
         if (*o.line < 1) throw UsageError(option + " counts from 1, got " + v);
       }},
      {nullptr, "spill", 's', "N", "the first spill whose spill_number is N",
       [&o](const std::string& option, const std::string& v) {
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
         // The mode is compared with the whole mask and is no bit filter: by the help text 6 means
         // TOF0 and TOF1 (2 + 4) and nothing more, so an event that also has TKU, mask 14, is not
         // selected.
         o.mode = parseInteger<int>(option, v);
       }},
      {nullptr, "display", 0, "N", "non-zero: start the HepRApp viewer on the file and wait",
       [&o](const std::string& option, const std::string& v) {
         o.display = parseInteger<int>(option, v);
       }},
      {nullptr, "buffered", 0, nullptr,
       "build each file in memory and write it at once, renamed\n"
       "into place when complete (the same bytes; no data.heprep)",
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

void usage(std::ostream& out) {
  out << "Usage: " << kProg << " [options] STREAM\n"
      << "Exports events of one spill of the JSON Lines spill STREAM ('-': standard input),\n"
      << "each as OSKEEvent_<run>_<spill>_<event>.heprep, the event joined behind the detector\n"
      << "geometry. Options take their value as '--opt V', '--opt=V' or '-o V'; '--' ends them.\n";
  // The table cannot be built without an Options for its actions to refer to; this one only fills
  // that place while the rows are printed.
  Options unused;
  TavoTools::printOptions(out, optionTable(unused));
  out << "\n"
      << "Without --buffered, the temporary file data.heprep is written in the current\n"
      << "directory and removed.\n"
      << "\n"
      << "Exit status (with several events, the status of the first that failed):\n"
      << "  0  the events were exported and their files written\n"
      << "  1  input error: unreadable stream, line not valid JSON, not a valid spill\n"
      << "  2  usage error: unknown option, missing or bad option value\n"
      << "  3  the event exists but the selection mode does not select it; nothing written\n"
      << "     (--all-events: the mode selects no event of the spill)\n"
      << "  4  no such event in the spill (index out of range, null entry, no event list)\n"
      << "  5  no such spill: line beyond the end or blank, no spill with that number\n"
      << "  6  the export failed (geometry not readable, no output file written)\n";
}

Options parseOptions(int argc, char** argv) {
  Options opts;
  // The table's actions write into opts while the parser runs, and what is left over comes back as
  // operands.
  const std::vector<std::string> operands =
      TavoTools::parseOptions(std::vector<std::string>(argv + 1, argv + argc), optionTable(opts),
                              [&opts] { return opts.help || opts.version; });
  // Leaving before the checks below lets --help and --version work without a STREAM.
  if (opts.help || opts.version) return opts;
  if (operands.empty()) throw UsageError("no spill stream given");
  if (operands.size() > 1) {
    throw UsageError("more than one stream given: '" + operands[0] + "' and '" + operands[1] + "'");
  }
  opts.stream = operands[0];
  // The combinations are checked after all options are read, so their order on the command line
  // does not matter. A lone --run is refused because findSpill looks at the run only together with
  // a spill number.
  if (opts.line && opts.spill) throw UsageError("give --line or --spill, not both");
  if (opts.run && !opts.spill) throw UsageError("--run needs --spill");
  if (opts.allEvents && !opts.events.empty()) {
    throw UsageError("give --event or --all-events, not both");
  }
  // The default is filled in after the check above, so that event 0 put here cannot be taken for
  // an --event of the user.
  if (opts.events.empty() && !opts.allEvents) opts.events.push_back(0);
  return opts;
}

// A failure that ends the run with a status and a message naming what went wrong.
struct Failure : std::runtime_error {
  // The message becomes what(), which run or main prints after the program's name; the status is
  // kept beside it for the exit.
  Failure(Status status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  Status status;
};

// The carriage return counts as blank because getline removes only the newline: an empty line of a
// file with CRLF endings arrives as "\r". An empty string is blank too.
bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Lines are numbered from 1, as --line counts them; 0 means that none has been chosen yet.
struct SpillLine {
  long number = 0;
  std::string text;
};

// A compressed stream would only give "not valid JSON": say what it is and how to read it.
void refuseCompressed(const std::string& firstLine, const std::string& name) {
  // The xz entry is split in two literals because a hex escape takes every hex digit after it, and
  // the 7 would be read as part of it. The entries are compared as C strings, so one containing a
  // zero byte would be cut short there.
  static const struct {
    const char* magic;
    const char* what;
    const char* reader;
  } kFormats[] = {{"\x1f\x8b", "a gzip", "zcat"},
                  {"BZh", "a bzip2", "bzcat"},
                  {"\xfd"
                   "7zXZ",
                   "an xz", "xzcat"}};
  for (const auto& f : kFormats) {
    // Searching backwards from position 0 can match only at the start of the line, so "BZh"
    // further on in a line does no harm.
    if (firstLine.rfind(f.magic, 0) == 0) {
      // The message gives the command to use instead, for example "zcat run.gz | tavo_export_event
      // [options] -". For standard input the file's name is not known, and FILE takes its place.
      throw Failure{kInputError, name + ": " + f.what +
                                     " stream, and the tool reads plain JSON Lines: " + f.reader +
                                     " " + (name == "<stdin>" ? "FILE" : name) + " | " + kProg +
                                     " [options] -"};
    }
  }
}

// Finds the chosen spill's line in the stream.
SpillLine findSpill(std::istream& in, const std::string& name, const Options& opts) {
  // Reading stops at the first match, so the rest of a long stream or pipe is left unread. The
  // line is chosen by number, by spill_number or, with neither given, as the first physics spill.
  SpillLine found;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    if (++number == 1) refuseCompressed(line, name);
    // With --line nothing is parsed here, so broken lines before the chosen one cause no warning.
    // If the chosen line itself is broken, readSpill reports it.
    if (opts.line) {
      if (number < *opts.line) continue;
      if (isBlank(line)) {
        throw Failure{kNoSuchSpill,
                      name + ":" + std::to_string(number) + ": no spill: the line is blank"};
      }
      return {number, line};
    }
    if (isBlank(line)) continue;
    Json::Value doc;
    try {
      // This parse only decides whether the line is the one wanted; readSpill parses the chosen
      // text again. A line that fails is passed over with a warning, so one damaged line does not
      // hide the spills after it.
      doc = JsonWrapper::StringToJson(line);
    } catch (const std::exception&) {
      std::cerr << kProg << ": warning: " << name << ":" << number
                << ": not valid JSON, skipped while looking for "
                << (opts.spill ? "spill " + std::to_string(*opts.spill) : "a physics spill")
                << std::endl;
      continue;
    }
    // The object test comes before the key lookup because JsonCpp throws when a key is asked of an
    // array or a number, and such a line should just not match.
    if (!opts.spill) {
      // Only physics spills hold events (the reducer exports nothing else).
      if (doc.isObject() && doc["daq_event_type"] == "physics_event") return {number, line};
      continue;
    }
    // Each test guards the next: a missing key, or a number written as a string such as "7", makes
    // the line a mismatch instead of an exception from asInt.
    const auto numberIs = [&doc](const char* key, int wanted) {
      return doc.isObject() && doc.isMember(key) && doc[key].isInt() && doc[key].asInt() == wanted;
    };
    // Spill numbers can occur in more than one run; without --run the first one in the stream
    // wins.
    if (numberIs("spill_number", *opts.spill) && (!opts.run || numberIs("run_number", *opts.run))) {
      return {number, line};
    }
  }
  // The loop ends in the same way at the end of the stream and on a read error. Without this test
  // a failing disk would be reported as a missing spill.
  if (in.bad()) throw Failure{kInputError, name + ": read error"};
  if (opts.line) {
    throw Failure{kNoSuchSpill, name + ": no line " + std::to_string(*opts.line) +
                                    ": the stream has " + std::to_string(number) + " lines"};
  }
  if (opts.spill) {
    std::string what = "no spill " + std::to_string(*opts.spill);
    if (opts.run) what += " of run " + std::to_string(*opts.run);
    throw Failure{kNoSuchSpill, name + ": " + what + " in the stream"};
  }
  throw Failure{kNoSuchSpill, name + ": the stream holds no physics spill"};
}

// Without a value the variable is left as the caller set it; with one, the 1 makes setenv replace
// what was there.
void setEnv(const char* name, const std::optional<std::string>& value) {
  if (value && setenv(name, value->c_str(), 1) != 0) {
    throw Failure{kInputError, std::string("cannot set ") + name + ": " + std::strerror(errno)};
  }
}

// The option's value, else the variable's, else the shipped file: the runner's defaults.
std::optional<std::string> orShipped(const std::optional<std::string>& option, const char* env,
                                     const char* shippedName) {
  if (option) return option;
  // Nothing is returned so that setEnv leaves the variable alone. A variable set to an empty
  // string also counts as set and keeps the shipped file out.
  if (std::getenv(env)) return std::nullopt;
  const std::string data = TavoTools::shippedDataDir();
  if (data.empty()) return std::nullopt;
  return data + "/" + shippedName;
}

// Exports one event; false when --all-events skips it because the mode does not select it.
bool exportEvent(EventViewer::EVExporter& reader, const TAVO::Spill& spill,
                 const TAVO::ReconEventPArray& events, const std::string& spillName, int event,
                 const Options& opts) {
  const std::string eventName = "event " + std::to_string(event) + " of " + spillName;
  // The index is never negative here, since addEvents refuses such values and --all-events counts
  // up from 0; the cast therefore cannot turn it into a huge number.
  if (static_cast<std::size_t>(event) >= events.size()) {
    // The empty list has its own wording because size() - 1 would wrap around for it. With three
    // events the text reads "it has 3 events, 0 to 2".
    std::string range = events.empty() ? "it has no event"
                                       : "it has " + std::to_string(events.size()) +
                                             " events, 0 to " + std::to_string(events.size() - 1);
    throw Failure{kNoSuchEvent,
                  "no event " + std::to_string(event) + " in " + spillName + ": " + range};
  }

  // Worked out beforehand from run, spill and event, to be compared below as an exact string with
  // the files the exporter says it wrote.
  const std::string path = EventViewer::EVHepRepExporter::EventFilePath(
      spill.GetRunNumber(), spill.GetSpillNumber(), event);
  // The reader is shared by all the events, so the list is emptied to make the check below speak
  // of this event alone.
  reader.writtenFiles.clear();
  int result = 0;
  try {
    result = reader.ReadOneEvent(event, "exp", opts.mode, opts.display);
  } catch (const std::exception& e) {
    throw Failure{kExportFailed, "exporting " + eventName + " failed: " + TAVO::OneLine(e.what())};
  }
  if (result == 0) {
    throw Failure{kNoSuchEvent,
                  "no event " + std::to_string(event) + " in " + spillName + ": the entry is null"};
  }
  // Result 1 stands for an event without detector data and becomes mask 0. Other values are the
  // mask itself, so 6 stays 6 (TOF0 2 + TOF1 4); 1 cannot be confused with a mask because the
  // detector bits start at 2.
  const int mask = result == 1 ? 0 : result;
  // The result gives the mask whether or not the mode let the event through, so the same rule is
  // asked again here. An event that was named and is not selected is a failure; under --all-events
  // it is just passed over.
  if (!EventViewer::EVExporter::ModeSelects(opts.mode, mask)) {
    const std::string why = eventName + " has detector mask " + std::to_string(mask) +
                            ", which mode " + std::to_string(opts.mode) + " does not select";
    if (opts.allEvents) {
      std::cout << kProg << ": " << why << "; skipped" << std::endl;
      return false;
    }
    throw Failure{kNotSelected, why + "; nothing written"};
  }
  const std::vector<std::string>& written = reader.writtenFiles;
  // A good result alone does not show that the file exists, so success is claimed only if the
  // expected path is in the list.
  if (std::find(written.begin(), written.end(), path) == written.end()) {
    throw Failure{kExportFailed, eventName + " was exported but " + path +
                                     " was not written (see the messages above)"};
  }
  std::cout << kProg << ": wrote " << path << " (detector mask " << mask << ")" << std::endl;
  return true;
}

// The export's environment from the options, and the output directory made.
void prepareOutput(const Options& opts) {
  // Options not given leave the caller's variables in force. The two geometry variables can also
  // fall back to shipped files.
  setEnv("EV_DEST_DIR", opts.outputDir);
  setEnv("EV_GEOM_HOME", orShipped(opts.geometryDir, "EV_GEOM_HOME", "geometry"));
  setEnv("EV_DETGEOM_FILE",
         orShipped(opts.detectorGeometry, "EV_DETGEOM_FILE", "DetectorGeometry.heprep"));
  setEnv("EV_JAVA_DIR", opts.javaDir);
  setEnv("EV_HEPRAPP_DIR", opts.heprappDir);
  if (opts.outputDir) {
    std::error_code ec;
    // A directory that already exists is no error. The error_code form is used so that a failure
    // becomes a Failure with status 1 and this message.
    std::filesystem::create_directories(*opts.outputDir, ec);
    if (ec)
      throw Failure{kInputError,
                    "cannot create output directory " + *opts.outputDir + ": " + ec.message()};
  }
}

// The chosen spill of the stream, converted; where names its line for the messages.
std::unique_ptr<TAVO::Data> readSpill(const Options& opts, std::string& where) {
  const std::string name = opts.stream == "-" ? "<stdin>" : opts.stream;
  SpillLine chosen;
  if (opts.stream == "-") {
    chosen = findSpill(std::cin, name, opts);
  } else {
    // The file is closed at the end of this block; chosen holds its own copy of the line.
    std::ifstream file(opts.stream);
    if (!file)
      throw Failure{kInputError, "cannot read " + opts.stream + ": " + std::strerror(errno)};
    chosen = findSpill(file, name, opts);
  }
  where = name + ":" + std::to_string(chosen.number);

  Json::Value doc;
  try {
    // For --line this is the first time the text is parsed, so a broken line ends the run here
    // with status 1; the other searches return only lines that parsed.
    doc = JsonWrapper::StringToJson(chosen.text);
  } catch (const std::exception& e) {
    throw Failure{kInputError, where + ": not valid JSON: " + TAVO::OneLine(e.what())};
  }
  std::unique_ptr<TAVO::Data> data;
  try {
    // convert hands back a raw pointer, and the unique_ptr takes it over at once.
    data.reset(TAVO::JsonCppSpillConverter().convert(&doc));
  } catch (const std::exception& e) {
    throw Failure{kInputError, where + ": not a valid spill: " + TAVO::OneLine(e.what())};
  }
  // After this check run can use GetSpill() without testing it for null.
  if (!data || !data->GetSpill())
    throw Failure{kInputError, where + ": not a valid spill: it holds no spill record"};
  return data;
}

int run(const Options& opts) {
  prepareOutput(opts);
  std::string where;
  const std::unique_ptr<TAVO::Data> data = readSpill(opts, where);
  TAVO::Spill* const spill = data->GetSpill();

  const std::string spillName = "spill " + std::to_string(spill->GetSpillNumber()) + " of run " +
                                std::to_string(spill->GetRunNumber()) + " (" + where + ")";
  const TAVO::ReconEventPArray* const events = spill->GetReconEvents();
  // A null list ends the run here in any case. An empty one does so only under --all-events;
  // otherwise exportEvent reports each named index as missing.
  if (!events) throw Failure{kNoSuchEvent, spillName + " has no reconstructed events"};
  if (opts.allEvents && events->empty()) {
    throw Failure{kNoSuchEvent, spillName + " has no reconstructed events"};
  }
  // Under --all-events opts.events is empty, so the copy ends up as 0 to size - 1.
  std::vector<int> chosenEvents = opts.events;
  if (opts.allEvents) {
    for (std::size_t i = 0; i < events->size(); ++i) chosenEvents.push_back(static_cast<int>(i));
  }

  // Every chosen event is tried; each failure is reported, the first one gives the status.
  EventViewer::EVExporter reader(spill);
  EventViewer::EVGeometryCache geometryCache;  // one geometry for all the chosen events
  reader.exportOptions.bufferedOutput = opts.buffered;
  // Only a pointer is handed over, so the cache must live as long as events are being exported.
  reader.exportOptions.geometryCache = &geometryCache;
  int status = kExported;
  int written = 0;
  for (const int event : chosenEvents) {
    // Only Failure is caught for each event; any other exception leaves the loop and ends the run
    // in main with status 1.
    try {
      if (exportEvent(reader, *spill, *events, spillName, event, opts)) ++written;
    } catch (const Failure& f) {
      std::cerr << kProg << ": " << f.what() << std::endl;
      // Later failures do not replace the first: events that end with 0, 4 and 3 give exit status
      // 4.
      if (status == kExported) status = f.status;
    }
  }
  // Nothing written and no failure means that the mode skipped every event. If one did fail, its
  // status is kept instead.
  if (opts.allEvents && written == 0 && status == kExported) {
    throw Failure{kNotSelected, "mode " + std::to_string(opts.mode) + " selects no event of " +
                                    spillName + "; nothing written"};
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  // Parsing has its own try block so that the hint to --help follows only mistakes on the command
  // line.
  try {
    opts = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << kProg << ": " << e.what() << "\n"
              << "Try '" << kProg << " --help' for more information." << std::endl;
    return kUsage;
  }
  if (opts.help) {
    usage(std::cout);
    return kExported;
  }
  if (opts.version) {
    TavoTools::printVersion(std::cout, kProg);
    return kExported;
  }
  try {
    return run(opts);
  } catch (const Failure& f) {
    // Failure is itself a std::exception, so this handler has to stand before the general one, or
    // its status would be lost and every failure would exit with 1.
    std::cerr << kProg << ": " << f.what() << std::endl;
    return f.status;
  } catch (const std::exception& e) {
    std::cerr << kProg << ": " << TAVO::OneLine(e.what()) << std::endl;
    return kInputError;
  }
}
