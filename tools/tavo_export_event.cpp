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

#include "tools/ExportEventOptions.h"

namespace {

using namespace ExportEvent;
using TavoTools::UsageError;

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

// The export's environment from the options; the output directory is made only once the spill
// is found (requireWritableDirectories), so that a refused stream creates nothing.
void prepareOutput(const Options& opts) {
  setEnv("EV_DEST_DIR", opts.outputDir);
  setEnv("EV_GEOM_HOME", orShipped(opts.geometryDir, "EV_GEOM_HOME", "geometry"));
  setEnv("EV_DETGEOM_FILE",
         orShipped(opts.detectorGeometry, "EV_DETGEOM_FILE", "DetectorGeometry.heprep"));
  setEnv("EV_JAVA_DIR", opts.javaDir);
  setEnv("EV_HEPRAPP_DIR", opts.heprappDir);
}

// The chosen spill of the stream, converted; where names its line for the messages.
std::unique_ptr<TAVO::Data> readSpill(const Options& opts, const std::string& invoked,
                                      std::string& where) {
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
  where = name + ":" + std::to_string(chosen.number);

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
  if (!data || !data->GetSpill())
    throw Failure{kInputError, where + ": not a valid spill: it holds no spill record"};
  return data;
}

int run(const Options& opts, const std::string& invoked) {
  prepareOutput(opts);
  std::string where;
  const std::unique_ptr<TAVO::Data> data = readSpill(opts, invoked, where);
  TAVO::Spill* const spill = data->GetSpill();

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
