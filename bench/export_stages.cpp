// Time of each stage of the event export on the sample geometry, and the floor that the
// export's file writing cannot go below.
//
// The input is a spill of 100 events made from the events of the sample spill stream
// (TAVO_BENCH_SPILLS overrides data/sample_spills.jsonl). The export benchmarks run in a
// temporary working directory, which also receives the output files.
//
// Stages and how they are measured:
//   conversion   BM_ParseSpillText + BM_ConvertSpill (the whole spill)
//   reading      BM_ReadEvents (per event, no export)
//   export       BM_ExportEvent: one event, everything (data file, geometry, helices, join)
//   helices      BM_ExportEvent - BM_ExportEventNoHelix
//   joining      BM_Concatenate (the join alone)
//   geometry     BM_GeometryBuild (the tree alone)
//   data file    BM_ExportEventNoHelixNoJoin - BM_GeometryBuild
//   floor        BM_WriteFloor: the two files one event's export writes (data file, then
//                output file), one write() per line, nothing else
//   ratio        BM_ExportVsFloor: export and floor of the same event in turn, per event

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "event-viewer/EVEvent.h"
#include "event-viewer/EVExporter.h"
#include "event-viewer/EVHepRepExporter.h"
#include "framework/Data.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"
#include "framework/OskeModule.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSpillEvents = 100;
// The per-event benchmarks cycle through the spill's events; whole passes weigh every event
// alike, so that they compare with each other and with the floor.
constexpr int kPasses = 5;
constexpr double kUnset = EventViewer::EVEvent::unsetValue;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file the export of the event writes (EV_DEST_DIR is the sample's output directory).
std::string outputOf(const EventViewer::EVEvent& ev) {
  return EventViewer::EVHepRepExporter::EventFilePath(ev.runNumber, ev.spillNumber, ev.eventNumber);
}

// Everything the benchmarks share, made once.
struct Sample {
  std::string geometryDir, detectorGeometry, workDir, outDir;
  std::string spillText;  // one spill of kSpillEvents events
  Json::Value spillJson;
  std::unique_ptr<TAVO::Data> data;
  std::vector<EventViewer::EVEvent> events;  // as the reader fills them
  std::string dataFileCopy;                  // a data file as an export writes it
  // Per event: the lines of the data file and of the output file, each ending in '\n'.
  std::vector<std::vector<std::string>> dataLines, outputLines;
};

Sample makeSample() {
  Sample s;
  const std::string source = TAVO_SOURCE_DIR;
  s.geometryDir = envOr("EV_GEOM_HOME", source + "/data/geometry");
  s.detectorGeometry = envOr("EV_DETGEOM_FILE", source + "/data/DetectorGeometry.heprep");
  const std::string spills = envOr("TAVO_BENCH_SPILLS", source + "/data/sample_spills.jsonl");

  char tmpl[] = "/tmp/tavo_bench.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary directory");
  s.workDir = tmpl;
  s.outDir = s.workDir + "/out";
  fs::create_directory(s.outDir);
  fs::current_path(s.workDir);
  setenv("EV_GEOM_HOME", s.geometryDir.c_str(), 1);
  setenv("EV_DETGEOM_FILE", s.detectorGeometry.c_str(), 1);
  setenv("EV_DEST_DIR", s.outDir.c_str(), 1);

  // A 100-event spill from the sample's events, repeated as needed.
  Json::Value spill, pool(Json::arrayValue);
  for (const std::string& line : readLines(spills)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json::Value doc = JsonWrapper::StringToJson(line);
    if (spill.isNull()) spill = doc;
    for (const Json::Value& ev : doc["recon_events"]) {
      if (!ev.isNull()) pool.append(ev);
    }
  }
  if (pool.empty()) throw std::runtime_error(spills + " holds no event");
  Json::Value events(Json::arrayValue);
  for (int i = 0; i < kSpillEvents; ++i) events.append(pool[i % pool.size()]);
  spill["recon_events"] = events;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  s.spillText = Json::writeString(w, spill);
  s.spillJson = JsonWrapper::StringToJson(s.spillText);
  s.data.reset(TAVO::JsonCppSpillConverter().convert(&s.spillJson));

  EventViewer::EVExporter reader(s.data->GetSpill());
  for (int i = 0; i < kSpillEvents; ++i) {
    reader.ReadOneEvent(i, "no_exp", 0, 0);
    s.events.push_back(reader.evEvent);
  }

  // Export every event once; its files are what the floor writes.
  const std::vector<std::string> geometry = readLines(s.detectorGeometry);
  std::size_t kept = 0;
  for (const std::string& l : geometry) kept += l.compare(0, 16, "</heprep:heprep>") != 0;
  for (const EventViewer::EVEvent& ev : s.events) {
    EventViewer::EVHepRepExporter(ev).Export(0);
    const std::string out = outputOf(ev);
    std::vector<std::string> outLines = readLines(out),
                             dataLines(geometry.begin(), geometry.begin() + 3);
    if (outLines.size() <= kept) throw std::runtime_error(out + " is shorter than the geometry");
    dataLines.insert(dataLines.end(), outLines.begin() + kept, outLines.end());
    for (auto* v : {&outLines, &dataLines}) {
      for (std::string& l : *v) l += '\n';
    }
    s.outputLines.push_back(std::move(outLines));
    s.dataLines.push_back(std::move(dataLines));
  }
  s.dataFileCopy = s.workDir + "/data-copy.heprep";
  std::ofstream copy(s.dataFileCopy);
  for (const std::string& l : s.dataLines[0]) copy << l;
  return s;
}

Sample& sample() {
  static Sample s = makeSample();
  return s;
}

// Mutes standard error for the scope (the export warns once per event when it has no
// detector-geometry file to join).
class MuteStderr {
 public:
  MuteStderr() : _saved(std::cerr.rdbuf(_null.rdbuf())) {}
  ~MuteStderr() { std::cerr.rdbuf(_saved); }

 private:
  std::ofstream _null{"/dev/null"};
  std::streambuf* _saved;
};

void BM_ParseSpillText(benchmark::State& state) {
  const Sample& s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(JsonWrapper::StringToJson(s.spillText));
  state.SetItemsProcessed(state.iterations() * kSpillEvents);
}
BENCHMARK(BM_ParseSpillText)->Unit(benchmark::kMillisecond);

void BM_ConvertSpill(benchmark::State& state) {
  const Sample& s = sample();
  const TAVO::JsonCppSpillConverter converter;
  for (auto _ : state) {
    std::unique_ptr<TAVO::Data> d(converter.convert(&s.spillJson));
    benchmark::DoNotOptimize(d.get());
  }
  state.SetItemsProcessed(state.iterations() * kSpillEvents);
}
BENCHMARK(BM_ConvertSpill)->Unit(benchmark::kMillisecond);

void BM_ReadEvents(benchmark::State& state) {
  Sample& s = sample();
  EventViewer::EVExporter reader(s.data->GetSpill());
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader.ReadOneEvent(i, "no_exp", 0, 0));
    i = (i + 1) % kSpillEvents;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEvents)->Unit(benchmark::kMicrosecond);

void exportLoop(benchmark::State& state, bool helices, bool join) {
  const Sample& s = sample();
  std::vector<EventViewer::EVEvent> events = s.events;
  if (!helices) {
    for (EventViewer::EVEvent& ev : events) {
      ev.tkuHelicalTrack.assign(8, kUnset);
      ev.tkdHelicalTrack.assign(8, kUnset);
    }
  }
  std::unique_ptr<MuteStderr> mute;
  if (!join) {
    unsetenv("EV_DETGEOM_FILE");
    mute = std::make_unique<MuteStderr>();
  }
  std::size_t i = 0;
  for (auto _ : state) {
    EventViewer::EVHepRepExporter(events[i]).Export(0);
    i = (i + 1) % events.size();
  }
  setenv("EV_DETGEOM_FILE", s.detectorGeometry.c_str(), 1);
  state.SetItemsProcessed(state.iterations());
}

void BM_ExportEvent(benchmark::State& state) {
  exportLoop(state, true, true);
}
BENCHMARK(BM_ExportEvent)->Unit(benchmark::kMicrosecond)->Iterations(kPasses* kSpillEvents);
void BM_ExportEventNoHelix(benchmark::State& state) {
  exportLoop(state, false, true);
}
BENCHMARK(BM_ExportEventNoHelix)->Unit(benchmark::kMicrosecond)->Iterations(kPasses* kSpillEvents);
void BM_ExportEventNoHelixNoJoin(benchmark::State& state) {
  exportLoop(state, false, false);
}
BENCHMARK(BM_ExportEventNoHelixNoJoin)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kPasses* kSpillEvents);

void BM_GeometryBuild(benchmark::State& state) {
  const std::string path = sample().geometryDir + "/ParentGeometryFile.dat";
  for (auto _ : state) {
    OskeModule root(path);
    benchmark::DoNotOptimize(root.numberOfDaughters());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeometryBuild)->Unit(benchmark::kMicrosecond);

void BM_Concatenate(benchmark::State& state) {
  Sample& s = sample();
  std::string geometry = s.detectorGeometry, data = s.dataFileCopy,
              out = s.workDir + "/joined.heprep";
  EventViewer::EVHepRepExporter exporter(s.events[0]);
  for (auto _ : state) benchmark::DoNotOptimize(exporter.Concatenate(geometry, data, out));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Concatenate)->Unit(benchmark::kMicrosecond);

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  for (const std::string& l : lines) {
    if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
      ::close(fd);
      throw std::runtime_error("short write to " + path);
    }
  }
  ::close(fd);
}

void BM_WriteFloor(benchmark::State& state) {
  const Sample& s = sample();
  std::vector<std::string> outputs;
  for (const EventViewer::EVEvent& ev : s.events) {
    outputs.push_back(outputOf(ev));
  }
  std::size_t i = 0, lines = 0;
  for (auto _ : state) {
    writeLines("data.heprep", s.dataLines[i]);
    writeLines(outputs[i], s.outputLines[i]);
    ::unlink("data.heprep");
    lines += s.dataLines[i].size() + s.outputLines[i].size();
    i = (i + 1) % s.events.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lines_per_event"] = static_cast<double>(lines) / state.iterations();
}
BENCHMARK(BM_WriteFloor)->Unit(benchmark::kMicrosecond)->Iterations(kPasses* kSpillEvents);

// The export of one event and the floor of the same event, one after the other in every
// iteration, so that the ratio does not drift with the file system's load.
void BM_ExportVsFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Sample& s = sample();
  std::size_t i = 0;
  Clock::duration exportTime{}, floorTime{};
  for (auto _ : state) {
    const EventViewer::EVEvent& ev = s.events[i];
    const auto t0 = Clock::now();
    EventViewer::EVHepRepExporter(ev).Export(0);
    const auto t1 = Clock::now();
    writeLines("data.heprep", s.dataLines[i]);
    writeLines(outputOf(ev), s.outputLines[i]);
    ::unlink("data.heprep");
    const auto t2 = Clock::now();
    exportTime += t1 - t0;
    floorTime += t2 - t1;
    i = (i + 1) % s.events.size();
  }
  const double n = static_cast<double>(state.iterations());
  const double exportUs = std::chrono::duration<double, std::micro>(exportTime).count() / n;
  const double floorUs = std::chrono::duration<double, std::micro>(floorTime).count() / n;
  state.counters["export_us"] = exportUs;
  state.counters["floor_us"] = floorUs;
  state.counters["ratio"] = exportUs / floorUs;
}
BENCHMARK(BM_ExportVsFloor)->Unit(benchmark::kMicrosecond)->Iterations(kPasses* kSpillEvents);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string workDir;
  try {
    workDir = sample().workDir;
  } catch (const std::exception& e) {
    std::cerr << "tavo_bench_export: " << e.what() << std::endl;
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path("/");
  std::error_code ec;
  fs::remove_all(workDir, ec);
  return 0;
}
