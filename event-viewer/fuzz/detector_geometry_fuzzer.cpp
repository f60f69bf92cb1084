// The check of the detector-geometry document, and the promise it makes: arbitrary bytes
// as the document; whatever the check accepts must take an event, that is, joined with
// an event's data file it must give a document that the check accepts again. Both output
// modes' joins run on every document too: they must end alike (the same failure, or the
// same bytes). Findings: a crash or sanitizer report, an exception, an accepted document
// whose join is not, or modes that differ.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "event-viewer/DetectorGeometryFile.h"
#include "event-viewer/EVEvent.h"
#include "event-viewer/EVHepRepExporter.h"
#include "event-viewer/HepRepXMLWriter.h"
#include "event-viewer/fuzz/ScratchDirectory.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;
fs::path started;  // the fuzzer's own working directory, where its corpus paths lead

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The event file an export in that mode writes behind the document, or its failure.
std::string exportBehind(bool buffered) {
  const fs::path output = scratch / "out" / "OSKEEvent_0_0_0.heprep";
  fs::remove(output);
  EventViewer::EVEvent event;
  event.Reset();
  event.tkuHelicalTrack = {1.0, 2.0, 5.0, 0.01, 0.0, 0.0, 0.0, 100.0};
  EventViewer::EVExportOptions options;
  options.bufferedOutput = buffered;
  std::ostringstream quiet;
  std::streambuf* const saved = std::cerr.rdbuf(quiet.rdbuf());
  std::string outcome;
  try {
    EventViewer::EVHepRepExporter(event, options).Export(0);
    outcome = "written:" + readAll(output);
  } catch (const std::exception& e) {
    outcome = std::string("failed: ") + e.what();
  }
  std::cerr.rdbuf(saved);
  return outcome + "\n" + quiet.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = makeScratchDirectory("detgeom_fuzz");
  started = fs::current_path();
  // An event's data file as the writer makes one.
  HepRepXMLWriter writer;
  writer.open((scratch / "event-data.heprep").c_str());
  writer.addType("TOFPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writer.addPrimitive();
  writer.addPoint(1, 2, 3);
  writer.close();
  fs::create_directory(scratch / "out");
  setenv("EV_GEOM_HOME", TAVO_SOURCE_DIR "/data/geometry", 1);
  unsetenv("TAVO_ROOT_DIR");
  setenv("EV_DEST_DIR", (scratch / "out").c_str(), 1);
  setenv("EV_DETGEOM_FILE", (scratch / "geometry.heprep").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  std::string geometry = (scratch / "geometry.heprep").string();
  std::ofstream(geometry, std::ios::binary | std::ios::trunc) << text;
  // The default mode writes its data file in the working directory.
  if (chdir(scratch.c_str()) != 0) abort();
  const std::string lineByLine = exportBehind(false);
  const std::string inMemory = exportBehind(true);
  if (chdir(started.c_str()) != 0) abort();
  if (lineByLine != inMemory) {
    fprintf(stderr, "the modes differ:\n%s\n---\n%s\n", lineByLine.c_str(), inMemory.c_str());
    abort();
  }
  if (!EventViewer::DetectorGeometryFile::check(text)) return 0;
  if (lineByLine.rfind("written:", 0) != 0) {
    fprintf(stderr, "accepted, but not joined: %s\n", lineByLine.c_str());
    abort();
  }
  std::string data = (scratch / "event-data.heprep").string();
  std::string output = (scratch / "event.heprep").string();
  EventViewer::EVEvent event;
  event.Reset();
  EventViewer::EVHepRepExporter exporter(event);
  if (!exporter.Concatenate(geometry, data, output)) abort();
  std::ifstream in(output, std::ios::binary);
  std::ostringstream joined;
  joined << in.rdbuf();
  const TAVO::Status problem = EventViewer::DetectorGeometryFile::check(joined.str());
  if (!problem) {
    fprintf(stderr, "accepted, but its join is not: %s\n", problem.reason().c_str());
    abort();
  }
  return 0;
}
