// tavo-export-event: exports chosen events of one spill of a JSON Lines spill stream, each as a
// HepRep file, and on request starts the HepRApp viewer on each. See usage() for the options
// and the exit statuses.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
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

constexpr const char* kProg = "tavo-export-event";

// The tool as it was started (tavo-export-event, or the name of a link to it).
std::string prog() {
  return TavoTools::programName(kProg);
}

enum Status {
  kExported = 0,
  kInputError = 1,
  kUsage = 2,
  kNotSelected = 3,
  kNoSuchEvent = 4,
  kNoSuchSpill = 5,
  kExportFailed = 6,
};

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
  bool buffered = true;  // as the runner; --flush-lines for the module's own default
  std::optional<std::string> outputDir, geometryDir, detectorGeometry, javaDir, heprappDir;
};

using TavoTools::UsageError;

template <typename T>
T parseInteger(const std::string& option, const std::string& text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec == std::errc::result_out_of_range) {
    throw UsageError(option + " needs an integer in range, got '" + text + "'");
  }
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
    const std::string item = list.substr(begin, comma - begin);
    const int event = parseInteger<int>(option, item);
    if (event < 0) throw UsageError(option + " counts from 0, got " + item);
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
         o.mode = parseInteger<int>(option, v);
       }},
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

void usage(std::ostream& out) {
  out << "Usage: " << prog() << " [options] STREAM\n"
      << "Exports events of one spill of the JSON Lines spill STREAM ('-': standard input),\n"
      << "each as OSKEEvent_<run>_<spill>_<event>.heprep, the event joined behind the detector\n"
      << "geometry. Options take their value as '--opt V', '--opt=V' or '-o V'; '--' ends them.\n";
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

Options parseOptions(int argc, char** argv) {
  Options opts;
  const std::vector<std::string> operands =
      TavoTools::parseOptions(std::vector<std::string>(argv + 1, argv + argc), optionTable(opts),
                              [&opts] { return opts.help || opts.version; });
  if (opts.help || opts.version) return opts;
  if (operands.empty()) throw UsageError("no spill stream given");
  if (operands.size() > 1) {
    throw UsageError("more than one stream given: '" + operands[0] + "' and '" + operands[1] + "'");
  }
  opts.stream = operands[0];
  if (opts.line && opts.spill) throw UsageError("give --line or --spill, not both");
  if (opts.run && !opts.spill) throw UsageError("--run needs --spill");
  if (opts.allEvents && !opts.events.empty()) {
    throw UsageError("give --event or --all-events, not both");
  }
  if (opts.events.empty() && !opts.allEvents) opts.events.push_back(0);
  return opts;
}

// A failure that ends the run with a status and a message naming what went wrong.
struct Failure : std::runtime_error {
  Failure(Status status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  Status status;
};

bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

struct SpillLine {
  long number = 0;
  std::string text;
};

// The stream's lines, numbered from 1, with a look ahead at the first ones.
class StreamLines {
 public:
  explicit StreamLines(std::istream& in) : in_(in) {}

  bool next(std::string& line) {
    if (!ahead_.empty()) {
      line = std::move(ahead_.front());
      ahead_.pop_front();
    } else if (!std::getline(in_, line)) {
      return false;
    }
    ++number_;
    return true;
  }
  // The i-th line not yet read (0: the next one); nullptr past the end.
  const std::string* peek(std::size_t i) {
    std::string line;
    while (ahead_.size() <= i && std::getline(in_, line)) ahead_.push_back(std::move(line));
    return i < ahead_.size() ? &ahead_[i] : nullptr;
  }
  long number() const { return number_; }
  bool bad() const { return in_.bad(); }

 private:
  std::istream& in_;
  std::deque<std::string> ahead_;
  long number_ = 0;
};

bool isJson(const std::string& line) {
  try {
    JsonWrapper::StringToJson(line);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string trimmed(const std::string& line) {
  const std::size_t begin = line.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return "";
  return line.substr(begin, line.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// A stream that is not JSON Lines would give one warning per line: say at once what it is and
// how to read it.
// `invoked`: the tool as it was started, so that the command it suggests works where it is told.
void refuseWhatIsNoStream(StreamLines& lines, const std::string& name, const std::string& invoked) {
  const std::string* const first = lines.peek(0);
  if (!first) return;
  const std::string file = name == "<stdin>" ? "FILE" : name;
  const std::string pipeInto = " | " + invoked + " [options] -";
  static const struct {
    const char* magic;
    const char* what;
    const char* reader;
  } kFormats[] = {{"\x1f\x8b", "a gzip stream", "zcat"},
                  {"BZh", "a bzip2 stream", "bzcat"},
                  {"\xfd"
                   "7zXZ",
                   "an xz stream", "xzcat"},
                  {"\x28\xb5\x2f\xfd", "a zstd stream", "zstdcat"},
                  {"PK\x03\x04", "a zip archive", "unzip -p"}};
  for (const auto& f : kFormats) {
    if (first->rfind(f.magic, 0) == 0) {
      throw Failure{kInputError, name + ": " + f.what + ", and the tool reads plain JSON Lines: " +
                                     f.reader + " " + file + pipeInto};
    }
  }
  // JSON text holds no raw control characters but white space.
  for (const unsigned char c : *first) {
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
      throw Failure{kInputError, name +
                                     ": binary data, not a JSON Lines spill stream (one "
                                     "JSON spill object per line)"};
    }
  }
  const std::string start = trimmed(*first);
  if (start.empty() || (start[0] != '{' && start[0] != '[')) return;
  const std::string jq = start[0] == '[' ? "jq -c '.[]' " : "jq -c . ";
  const std::string hint =
      ", and the tool reads JSON Lines, one spill object per line: " + jq + file + pipeInto;
  if (isJson(*first)) {
    if (start[0] == '[') throw Failure{kInputError, name + ":1: a JSON array" + hint};
    return;
  }
  // The opening line of a document spread over lines: the next line is indented or goes on
  // with a member or a closing bracket (a damaged line of a JSON Lines stream is followed by
  // whole objects, at the start of their lines).
  const std::string* const second = lines.peek(1);
  const auto goesOn = [](const std::string& line) {
    const std::string next = trimmed(line);
    return !next.empty() && !isJson(line) &&
           (line[0] == ' ' || line[0] == '\t' || next[0] == '"' || next[0] == '}' ||
            next[0] == ']');
  };
  const bool spread = second ? goesOn(*second) : start.size() == 1;
  if (spread) throw Failure{kInputError, name + ":1: a pretty-printed JSON document" + hint};
}

// Runs of more than kShownInARow lines not valid JSON are told in one line.
class SkippedLines {
 public:
  static constexpr long kShownInARow = 20;

  SkippedLines(const std::string& name, std::string lookingFor)
      : name_(name), lookingFor_(std::move(lookingFor)) {}
  SkippedLines(const SkippedLines&) = delete;
  SkippedLines& operator=(const SkippedLines&) = delete;
  ~SkippedLines() { endRun(); }

  void skipped(long number) {
    if (++inARow_ <= kShownInARow) {
      std::cerr << prog() << ": warning: " << name_ << ":" << number
                << ": not valid JSON, skipped while looking for " << lookingFor_ << std::endl;
    } else {
      if (inARow_ == kShownInARow + 1) firstHidden_ = number;
      lastHidden_ = number;
    }
  }
  void endRun() {
    if (inARow_ > kShownInARow) {
      std::cerr << prog() << ": warning: " << name_ << ":" << firstHidden_ << "-" << lastHidden_
                << ": " << inARow_ - kShownInARow
                << " more lines in a row not valid JSON, skipped while looking for " << lookingFor_
                << std::endl;
    }
    inARow_ = 0;
  }

 private:
  const std::string& name_;
  const std::string lookingFor_;
  long inARow_ = 0;
  long firstHidden_ = 0;
  long lastHidden_ = 0;
};

// Finds the chosen spill's line in the stream.
SpillLine findSpill(std::istream& in, const std::string& name, const Options& opts,
                    const std::string& invoked) {
  StreamLines lines(in);
  refuseWhatIsNoStream(lines, name, invoked);
  SkippedLines skipped(
      name, opts.spill ? "spill " + std::to_string(*opts.spill) : std::string("a physics spill"));
  std::string line;
  while (lines.next(line)) {
    const long number = lines.number();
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
      doc = JsonWrapper::StringToJson(line);
    } catch (const std::exception&) {
      skipped.skipped(number);
      continue;
    }
    skipped.endRun();
    if (!opts.spill) {
      // Only physics spills hold events (the reducer exports nothing else).
      if (doc.isObject() && doc["daq_event_type"] == "physics_event") return {number, line};
      continue;
    }
    const auto numberIs = [&doc](const char* key, int wanted) {
      return doc.isObject() && doc.isMember(key) && doc[key].isInt() && doc[key].asInt() == wanted;
    };
    if (numberIs("spill_number", *opts.spill) && (!opts.run || numberIs("run_number", *opts.run))) {
      return {number, line};
    }
  }
  skipped.endRun();
  if (lines.bad()) throw Failure{kInputError, name + ": read error"};
  const long number = lines.number();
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

void setEnv(const char* name, const std::optional<std::string>& value) {
  if (value && setenv(name, value->c_str(), 1) != 0) {
    throw Failure{kInputError, std::string("cannot set ") + name + ": " + std::strerror(errno)};
  }
}

// The option's value, else the variable's, else the shipped file: the runner's defaults.
std::optional<std::string> orShipped(const std::optional<std::string>& option, const char* env,
                                     const char* shippedName) {
  if (option) return option;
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
  if (static_cast<std::size_t>(event) >= events.size()) {
    std::string range = events.empty() ? "it has no event"
                                       : "it has " + std::to_string(events.size()) +
                                             " events, 0 to " + std::to_string(events.size() - 1);
    throw Failure{kNoSuchEvent,
                  "no event " + std::to_string(event) + " in " + spillName + ": " + range};
  }

  const std::string path = EventViewer::EVHepRepExporter::EventFilePath(
      spill.GetRunNumber(), spill.GetSpillNumber(), event);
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
  const int mask = result == 1 ? 0 : result;
  if (!EventViewer::EVExporter::ModeSelects(opts.mode, mask)) {
    const std::string why = eventName + " has detector mask " + std::to_string(mask) +
                            ", which mode " + std::to_string(opts.mode) + " does not select";
    if (opts.allEvents) {
      std::cout << prog() << ": " << why << "; skipped" << std::endl;
      return false;
    }
    throw Failure{kNotSelected, why + "; nothing written"};
  }
  const std::vector<std::string>& written = reader.writtenFiles;
  if (std::find(written.begin(), written.end(), path) == written.end()) {
    throw Failure{kExportFailed, eventName + " was exported but " + path +
                                     " was not written (see the messages above)"};
  }
  std::cout << prog() << ": wrote " << path << " (detector mask " << mask << ")" << std::endl;
  return true;
}

// Checked before anything is written, so that a directory the export cannot write in is named
// as such and not through the lock or temporary file the export would make in it.
void requireWritableDirectories(const Options& opts) {
  const auto writable = [](const std::string& dir) {
    return access(dir.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
  };
  if (!opts.buffered) {
    const std::string why = writable(".");
    if (!why.empty()) {
      std::error_code ec;
      const std::string cwd = std::filesystem::current_path(ec).string();
      throw Failure{kInputError, "cannot write in the current directory " + cwd + ": " + why +
                                     "; --flush-lines writes its temporary data.heprep there: "
                                     "run from a writable directory, or leave out --flush-lines"};
    }
  }
  const char* const dest = std::getenv("EV_DEST_DIR");
  const std::string output = dest && *dest ? dest : ".";
  std::error_code ec;
  if (!std::filesystem::exists(output, ec)) {
    if (!opts.outputDir) return;  // the export names a missing EV_DEST_DIR
    std::filesystem::create_directories(output, ec);
    if (ec)
      throw Failure{kInputError, "cannot create output directory " + output + ": " + ec.message()};
    return;
  }
  const std::string why = writable(output);
  if (!why.empty()) {
    throw Failure{kInputError,
                  "cannot write in the output directory " +
                      (output == "." ? std::filesystem::current_path(ec).string() : output) + ": " +
                      why + "; name a writable one with -o DIR"};
  }
}

// The export's own warnings say the viewer is not set up; this says how.
void explainViewerSettings(const Options& opts) {
  if (opts.display == 0) return;
  const bool java = std::getenv("EV_JAVA_DIR") != nullptr;
  const bool heprapp = std::getenv("EV_HEPRAPP_DIR") != nullptr;
  if (java && heprapp) return;
  std::string what;
  if (!java)
    what = "--java-dir DIR (a Java runtime with bin/java, e.g. /usr/lib/jvm/java-17-openjdk-amd64)";
  if (!heprapp) {
    what += std::string(java ? "" : " and ") +
            "--heprapp-dir DIR (the directory holding HepRApp.jar; HepRApp is a separate "
            "download, not part of this tool)";
  }
  std::cerr << prog() << ": --display starts the HepRApp viewer only with " << what
            << ", or the variables EV_JAVA_DIR and EV_HEPRAPP_DIR" << std::endl;
}

int run(const Options& opts, const std::string& invoked) {
  setEnv("EV_DEST_DIR", opts.outputDir);
  setEnv("EV_GEOM_HOME", orShipped(opts.geometryDir, "EV_GEOM_HOME", "geometry"));
  setEnv("EV_DETGEOM_FILE",
         orShipped(opts.detectorGeometry, "EV_DETGEOM_FILE", "DetectorGeometry.heprep"));
  setEnv("EV_JAVA_DIR", opts.javaDir);
  setEnv("EV_HEPRAPP_DIR", opts.heprappDir);

  const std::string name = opts.stream == "-" ? "<stdin>" : opts.stream;
  SpillLine chosen;
  if (opts.stream == "-") {
    chosen = findSpill(std::cin, name, opts, invoked);
  } else {
    std::error_code ec;
    if (std::filesystem::is_directory(opts.stream, ec)) {
      throw Failure{kInputError, opts.stream +
                                     ": a directory, not a spill stream (give a JSON "
                                     "Lines file, or '-' for standard input)"};
    }
    std::ifstream file(opts.stream);
    if (!file)
      throw Failure{kInputError, "cannot read " + opts.stream + ": " + std::strerror(errno)};
    chosen = findSpill(file, name, opts, invoked);
  }
  const std::string where = name + ":" + std::to_string(chosen.number);

  Json::Value doc;
  try {
    doc = JsonWrapper::StringToJson(chosen.text);
  } catch (const std::exception& e) {
    throw Failure{kInputError, where + ": not valid JSON: " + TAVO::OneLine(e.what())};
  }
  std::unique_ptr<TAVO::Data> data;
  try {
    data.reset(TAVO::JsonCppSpillConverter().convert(&doc));
  } catch (const std::exception& e) {
    throw Failure{kInputError, where + ": not a valid spill: " + TAVO::OneLine(e.what())};
  }
  TAVO::Spill* const spill = data ? data->GetSpill() : nullptr;
  if (!spill) throw Failure{kInputError, where + ": not a valid spill: it holds no spill record"};

  const std::string spillName = "spill " + std::to_string(spill->GetSpillNumber()) + " of run " +
                                std::to_string(spill->GetRunNumber()) + " (" + where + ")";
  const TAVO::ReconEventPArray* const events = spill->GetReconEvents();
  if (!events) throw Failure{kNoSuchEvent, spillName + " has no reconstructed events"};
  if (opts.allEvents && events->empty()) {
    throw Failure{kNoSuchEvent, spillName + " has no reconstructed events"};
  }
  requireWritableDirectories(opts);
  std::vector<int> chosenEvents = opts.events;
  if (opts.allEvents) {
    for (std::size_t i = 0; i < events->size(); ++i) chosenEvents.push_back(static_cast<int>(i));
  }

  // Every chosen event is tried; each failure is reported, the first one gives the status.
  EventViewer::EVExporter reader(spill);
  EventViewer::EVGeometryCache geometryCache;  // one geometry for all the chosen events
  reader.exportOptions.bufferedOutput = opts.buffered;
  reader.exportOptions.geometryCache = &geometryCache;
  int status = kExported;
  int written = 0;
  for (const int event : chosenEvents) {
    try {
      if (exportEvent(reader, *spill, *events, spillName, event, opts)) ++written;
    } catch (const Failure& f) {
      std::cerr << prog() << ": " << f.what() << std::endl;
      if (status == kExported) status = f.status;
    }
  }
  explainViewerSettings(opts);
  if (opts.allEvents && written == 0 && status == kExported) {
    throw Failure{kNotSelected, "mode " + std::to_string(opts.mode) + " selects no event of " +
                                    spillName + "; nothing written"};
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  try {
    opts = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << prog() << ": " << e.what() << "\n"
              << "Try '" << (argc > 0 && *argv[0] ? argv[0] : prog())
              << " --help' for more information." << std::endl;
    return kUsage;
  }
  if (opts.help) {
    usage(std::cout);
    return kExported;
  }
  if (opts.version) {
    TavoTools::printVersion(std::cout, prog().c_str());
    return kExported;
  }
  try {
    return run(opts, argc > 0 && *argv[0] ? argv[0] : prog());
  } catch (const Failure& f) {
    std::cerr << prog() << ": " << f.what() << std::endl;
    return f.status;
  } catch (const std::exception& e) {
    std::cerr << prog() << ": " << TAVO::OneLine(e.what()) << std::endl;
    return kInputError;
  }
}
