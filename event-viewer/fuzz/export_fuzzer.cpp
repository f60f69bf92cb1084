// The export path, spill in and files out: arbitrary text through the spill parser and
// converter, then every event exported as the reducer exports it, with the shipped
// geometry, into a scratch destination, once line by line and once buffered (with a
// geometry cache). Findings: a crash or sanitizer report, an exception other than the
// framework's own, an event file that was not written on a sound disk, an event file that
// is not a well-formed HepRep document, the two modes' files differing, or anything left
// behind (the data file, its lock, a temporary file).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <json/value.h>

#include "event-viewer/DetectorGeometryFile.h"
#include "event-viewer/EVExporter.h"
#include "event-viewer/EVGeometryCache.h"
#include "event-viewer/EVHepRepExporter.h"
#include "event-viewer/EventFileError.h"
#include "event-viewer/fuzz/ScratchDirectory.h"
#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Exports every event of the spill and returns the event files' contents, by name, after
// checking them and what was left around them; the destination is emptied again.
std::map<std::string, std::string> exportAll(TAVO::Spill* spill,
                                             const EventViewer::EVExportOptions& options) {
  // The export's working directory only while it runs: the fuzzer's own paths (corpus,
  // artifacts) are relative to the directory it was started in.
  const fs::path started = fs::current_path();
  fs::current_path(scratch / "work");
  try {
    EventViewer::EVExporter reader(spill);
    reader.exportOptions = options;
    reader.ReadAllEvents(0, false);
  } catch (const EventViewer::EventFilesNotWritten& e) {
    fs::current_path(started);
    fprintf(stderr, "event files not written on a sound disk:\n%s\n", e.what());
    abort();
  } catch (const TAVO::Exceptions::Exception&) {
  }
  fs::current_path(started);
  for (const auto& entry : fs::directory_iterator(scratch / "work")) {
    fprintf(stderr, "left in the working directory: %s\n", entry.path().c_str());
    abort();
  }
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(scratch / "dest")) {
    const std::string name = entry.path().filename();
    if (name.rfind("OSKEEvent_", 0) != 0) {
      fprintf(stderr, "left in the destination: %s\n", name.c_str());
      abort();
    }
    std::string text = readAll(entry.path());
    const TAVO::Status problem = EventViewer::DetectorGeometryFile::check(text);
    if (!problem) {
      fprintf(stderr, "%s is no HepRep document: %s\n", name.c_str(), problem.reason().c_str());
      abort();
    }
    files[name] = std::move(text);
    fs::remove(entry.path());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = makeScratchDirectory("export_fuzz");
  fs::create_directory(scratch / "work");
  fs::create_directory(scratch / "dest");
  setenv("EV_DEST_DIR", (scratch / "dest").c_str(), 1);
  setenv("EV_GEOM_HOME", TAVO_SOURCE_DIR "/data/geometry", 1);
  setenv("EV_DETGEOM_FILE", TAVO_SOURCE_DIR "/data/DetectorGeometry.heprep", 1);
  unsetenv("TAVO_ROOT_DIR");
  // The progress lines and warnings of every event would drown the fuzzer's own output.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  std::unique_ptr<TAVO::Data> data;
  try {
    const Json::Value document = JsonWrapper::StringToJson(text);
    data.reset(TAVO::JsonCppSpillConverter().convert(&document));
  } catch (const TAVO::Exceptions::Exception&) {
    return 0;
  }
  if (!data || !data->GetSpill()) return 0;
  static EventViewer::EVGeometryCache cache;
  std::map<std::string, std::string> files[2];
  for (int buffered = 0; buffered < 2; ++buffered) {
    EventViewer::EVExportOptions options;
    options.bufferedOutput = buffered != 0;
    options.geometryCache = buffered != 0 ? &cache : nullptr;
    files[buffered] = exportAll(data->GetSpill(), options);
  }
  if (files[0] != files[1]) {
    fprintf(stderr, "the buffered files differ from the line-by-line ones\n");
    abort();
  }
  return 0;
}
