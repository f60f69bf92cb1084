// The check of the detector-geometry document, and the promise it makes: arbitrary bytes
// as the document; whatever the check accepts must take an event, that is, joined with
// an event's data file it must give a document that the check accepts again. Findings:
// a crash or sanitizer report, an exception, or an accepted document whose join is not.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = makeScratchDirectory("detgeom_fuzz");
  // An event's data file as the writer makes one.
  HepRepXMLWriter writer;
  writer.open((scratch / "data.heprep").c_str());
  writer.addType("TOFPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writer.addPrimitive();
  writer.addPoint(1, 2, 3);
  writer.close();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  if (!EventViewer::DetectorGeometryFile::check(text).empty()) return 0;
  std::string geometry = (scratch / "geometry.heprep").string();
  std::string data = (scratch / "data.heprep").string();
  std::string output = (scratch / "event.heprep").string();
  std::ofstream(geometry, std::ios::binary | std::ios::trunc) << text;
  EventViewer::EVEvent event;
  event.Reset();
  EventViewer::EVHepRepExporter exporter(event);
  if (!exporter.Concatenate(geometry, data, output)) abort();
  std::ifstream in(output, std::ios::binary);
  std::ostringstream joined;
  joined << in.rdbuf();
  const std::string problem = EventViewer::DetectorGeometryFile::check(joined.str());
  if (!problem.empty()) {
    fprintf(stderr, "accepted, but its join is not: %s\n", problem.c_str());
    abort();
  }
  return 0;
}
