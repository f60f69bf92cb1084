// tavo_export_event: exports one chosen event of one spill of a JSON Lines spill stream as a
// HepRep file, and on request starts the HepRApp viewer on it. See usage() for the options
// and the exit statuses.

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
#include <string>
#include <string_view>
#include <system_error>

#include <json/value.h>

#include "event-viewer/EVExporter.h"
#include "event-viewer/EVHepRepExporter.h"
#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"
#include "framework/Spill.h"
#include "tools/ToolSupport.h"

namespace {

constexpr const char* kProg = "tavo_export_event";

enum Status {
  kExported = 0,
  kInputError = 1,
  kUsage = 2,
  kNotSelected = 3,
  kNoSuchEvent = 4,
  kNoSuchSpill = 5,
  kExportFailed = 6,
};

void usage(std::ostream& out) {
  out << "Usage: " << kProg << " [options] STREAM\n"
      << "Exports one event of one spill of the JSON Lines spill STREAM ('-': standard input)\n"
      << "as OSKEEvent_<run>_<spill>_<event>.heprep, the event joined behind the detector\n"
      << "geometry.\n"
      << "\n"
      << "Choosing the spill (default: the first spill of the stream):\n"
      << "  --line N              the spill on line N of the stream (1 is the first line)\n"
      << "  --spill N             the first spill whose spill_number is N\n"
      << "  --run R               with --spill: only spills whose run_number is R\n"
      << "Choosing the event:\n"
      << "  --event I             index of the event in the spill, from 0 (default 0)\n"
      << "  --mode M              export only if the event's detector mask passes M (default 0):\n"
      << "                        0 any event; 1 events without detector data; any other\n"
      << "                        value the events whose mask equals it (TOF0 2, TOF1 4,\n"
      << "                        TKU 8, TKD 16, TOF2 32; 62 all five)\n"
      << "  --display N           non-zero: start the HepRApp viewer on the file and wait\n"
      << "Environment (each option sets the variable; without it the environment is used):\n"
      << "  --output-dir DIR      EV_DEST_DIR, created when missing (unset: current directory)\n"
      << "  --geometry-dir DIR    EV_GEOM_HOME, the directory of ParentGeometryFile.dat\n"
      << "                        (neither option nor variable: the shipped geometry)\n"
      << "  --detector-geometry F EV_DETGEOM_FILE, the detector-geometry HepRep file\n"
      << "                        (neither option nor variable: the shipped one)\n"
      << "  --java-dir DIR        EV_JAVA_DIR, a Java runtime (bin/java under it)\n"
      << "  --heprapp-dir DIR     EV_HEPRAPP_DIR, the directory holding HepRApp.jar\n"
      << "  -h, --help            this text\n"
      << "  --version             the version\n"
      << "\n"
      << "The temporary file data.heprep is written in the current directory and removed.\n"
      << "\n"
      << "Exit status:\n"
      << "  0  the event was exported and its file written\n"
      << "  1  input error: unreadable stream, line not valid JSON, not a valid spill\n"
      << "  2  usage error: unknown option, missing or bad option value\n"
      << "  3  the event exists but the selection mode does not select it; nothing written\n"
      << "  4  no such event in the spill (index out of range, null entry, no event list)\n"
      << "  5  no such spill: line beyond the end or blank, no spill with that number\n"
      << "  6  the export failed (geometry not readable, no output file written)\n";
}

struct Options {
  bool version = false;
  std::string stream;
  std::optional<long> line;
  std::optional<int> spill;
  std::optional<int> run;
  int event = 0;
  int mode = 0;
  int display = 0;
  std::optional<std::string> outputDir, geometryDir, detectorGeometry, javaDir, heprappDir;
};

struct UsageError {
  std::string message;
};

template <typename T>
T parseInteger(const std::string& option, const std::string& text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec == std::errc::result_out_of_range) {
    throw UsageError{option + " needs an integer in range, got '" + text + "'"};
  }
  if (ec != std::errc() || ptr != end) {
    throw UsageError{option + " needs an integer, got '" + text + "'"};
  }
  return value;
}

// Returns nothing when help was asked for.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options opts;
  bool haveStream = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (arg == "--version") {
      opts.version = true;
      return opts;
    }
    if (arg == "-" || arg.rfind("-", 0) != 0) {
      if (haveStream)
        throw UsageError{"more than one stream given: '" + opts.stream + "' and '" + arg + "'"};
      opts.stream = arg;
      haveStream = true;
      continue;
    }
    std::string value;
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else {
      static const char* const kValued[] = {"--line",       "--spill",        "--run",
                                            "--event",      "--mode",         "--display",
                                            "--output-dir", "--geometry-dir", "--detector-geometry",
                                            "--java-dir",   "--heprapp-dir"};
      bool valued = false;
      for (const char* name : kValued) valued = valued || arg == name;
      if (!valued) throw UsageError{"unknown option '" + arg + "'"};
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      value = argv[++i];
    }
    if (arg == "--line") {
      opts.line = parseInteger<long>(arg, value);
      if (*opts.line < 1) throw UsageError{"--line counts from 1, got " + value};
    } else if (arg == "--spill") {
      opts.spill = parseInteger<int>(arg, value);
    } else if (arg == "--run") {
      opts.run = parseInteger<int>(arg, value);
    } else if (arg == "--event") {
      opts.event = parseInteger<int>(arg, value);
      if (opts.event < 0) throw UsageError{"--event counts from 0, got " + value};
    } else if (arg == "--mode") {
      opts.mode = parseInteger<int>(arg, value);
    } else if (arg == "--display") {
      opts.display = parseInteger<int>(arg, value);
    } else if (arg == "--output-dir") {
      opts.outputDir = value;
    } else if (arg == "--geometry-dir") {
      opts.geometryDir = value;
    } else if (arg == "--detector-geometry") {
      opts.detectorGeometry = value;
    } else if (arg == "--java-dir") {
      opts.javaDir = value;
    } else if (arg == "--heprapp-dir") {
      opts.heprappDir = value;
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (!haveStream) throw UsageError{"no spill stream given"};
  if (opts.line && opts.spill) throw UsageError{"give --line or --spill, not both"};
  if (opts.run && !opts.spill) throw UsageError{"--run needs --spill"};
  return opts;
}

// A failure that ends the run with a status and a message naming what went wrong.
struct Failure {
  Status status;
  std::string message;
};

bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

struct SpillLine {
  long number = 0;
  std::string text;
};

// Finds the chosen spill's line in the stream.
SpillLine findSpill(std::istream& in, const std::string& name, const Options& opts) {
  SpillLine found;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (opts.line) {
      if (number < *opts.line) continue;
      if (isBlank(line)) {
        throw Failure{kNoSuchSpill,
                      name + ":" + std::to_string(number) + ": no spill: the line is blank"};
      }
      return {number, line};
    }
    if (isBlank(line)) continue;
    if (!opts.spill) return {number, line};
    Json::Value doc;
    try {
      doc = JsonWrapper::StringToJson(line);
    } catch (const std::exception&) {
      std::cerr << kProg << ": warning: " << name << ":" << number
                << ": not valid JSON, skipped while looking for spill " << *opts.spill << std::endl;
      continue;
    }
    const auto numberIs = [&doc](const char* key, int wanted) {
      return doc.isObject() && doc.isMember(key) && doc[key].isInt() && doc[key].asInt() == wanted;
    };
    if (numberIs("spill_number", *opts.spill) && (!opts.run || numberIs("run_number", *opts.run))) {
      return {number, line};
    }
  }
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
  throw Failure{kNoSuchSpill, name + ": the stream holds no spill"};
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

// What a file looks like now, to tell afterwards whether the export wrote it.
std::optional<std::filesystem::file_time_type> fileStamp(const std::string& path) {
  std::error_code ec;
  const auto stamp = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

// Exception texts may span lines (the JSON parser's do); a message here is one line.
std::string oneLine(std::string text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (blank) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

int run(const Options& opts) {
  setEnv("EV_DEST_DIR", opts.outputDir);
  setEnv("EV_GEOM_HOME", orShipped(opts.geometryDir, "EV_GEOM_HOME", "geometry"));
  setEnv("EV_DETGEOM_FILE",
         orShipped(opts.detectorGeometry, "EV_DETGEOM_FILE", "DetectorGeometry.heprep"));
  setEnv("EV_JAVA_DIR", opts.javaDir);
  setEnv("EV_HEPRAPP_DIR", opts.heprappDir);
  if (opts.outputDir) {
    std::error_code ec;
    std::filesystem::create_directories(*opts.outputDir, ec);
    if (ec)
      throw Failure{kInputError,
                    "cannot create output directory " + *opts.outputDir + ": " + ec.message()};
  }

  const std::string name = opts.stream == "-" ? "<stdin>" : opts.stream;
  SpillLine chosen;
  if (opts.stream == "-") {
    chosen = findSpill(std::cin, name, opts);
  } else {
    std::ifstream file(opts.stream);
    if (!file)
      throw Failure{kInputError, "cannot read " + opts.stream + ": " + std::strerror(errno)};
    chosen = findSpill(file, name, opts);
  }
  const std::string where = name + ":" + std::to_string(chosen.number);

  Json::Value doc;
  try {
    doc = JsonWrapper::StringToJson(chosen.text);
  } catch (const std::exception& e) {
    throw Failure{kInputError, where + ": not valid JSON: " + oneLine(e.what())};
  }
  std::unique_ptr<TAVO::Data> data;
  try {
    data.reset(TAVO::JsonCppSpillConverter().convert(&doc));
  } catch (const std::exception& e) {
    throw Failure{kInputError, where + ": not a valid spill: " + oneLine(e.what())};
  }
  TAVO::Spill* const spill = data ? data->GetSpill() : nullptr;
  if (!spill) throw Failure{kInputError, where + ": not a valid spill: it holds no spill record"};

  const std::string spillName = "spill " + std::to_string(spill->GetSpillNumber()) + " of run " +
                                std::to_string(spill->GetRunNumber()) + " (" + where + ")";
  const TAVO::ReconEventPArray* const events = spill->GetReconEvents();
  if (!events) throw Failure{kNoSuchEvent, spillName + " has no reconstructed events"};
  if (static_cast<std::size_t>(opts.event) >= events->size()) {
    std::string range = events->empty() ? "it has no event"
                                        : "it has " + std::to_string(events->size()) +
                                              " events, 0 to " + std::to_string(events->size() - 1);
    throw Failure{kNoSuchEvent,
                  "no event " + std::to_string(opts.event) + " in " + spillName + ": " + range};
  }

  const std::string path = EventViewer::EVHepRepExporter::EventFilePath(
      spill->GetRunNumber(), spill->GetSpillNumber(), opts.event);
  const auto before = fileStamp(path);
  int result = 0;
  try {
    EventViewer::EVExporter reader(spill);
    result = reader.ReadOneEvent(opts.event, "exp", opts.mode, opts.display);
  } catch (const std::exception& e) {
    throw Failure{kExportFailed, "exporting event " + std::to_string(opts.event) + " of " +
                                     spillName + " failed: " + oneLine(e.what())};
  }
  if (result == 0) {
    throw Failure{kNoSuchEvent, "no event " + std::to_string(opts.event) + " in " + spillName +
                                    ": the entry is null"};
  }
  const int mask = result == 1 ? 0 : result;
  if (!EventViewer::EVExporter::ModeSelects(opts.mode, mask)) {
    throw Failure{kNotSelected, "event " + std::to_string(opts.event) + " of " + spillName +
                                    " has detector mask " + std::to_string(mask) + ", which mode " +
                                    std::to_string(opts.mode) +
                                    " does not select; nothing written"};
  }
  const auto after = fileStamp(path);
  if (!after || after == before) {
    throw Failure{kExportFailed, "event " + std::to_string(opts.event) + " of " + spillName +
                                     " was exported but " + path +
                                     " was not written (see the messages above)"};
  }
  std::cout << kProg << ": wrote " << path << " (detector mask " << mask << ")" << std::endl;
  return kExported;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> opts;
  try {
    opts = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << kProg << ": " << e.message << "\n"
              << "Try '" << kProg << " --help' for more information." << std::endl;
    return kUsage;
  }
  if (!opts) {
    usage(std::cout);
    return kExported;
  }
  if (opts->version) {
    TavoTools::printVersion(std::cout, kProg);
    return kExported;
  }
  try {
    return run(*opts);
  } catch (const Failure& f) {
    std::cerr << kProg << ": " << f.message << std::endl;
    return f.status;
  } catch (const std::exception& e) {
    std::cerr << kProg << ": " << oneLine(e.what()) << std::endl;
    return kInputError;
  }
}
