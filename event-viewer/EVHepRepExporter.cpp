#include "event-viewer/EVHepRepExporter.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>

#include "event-viewer/AtomicOutputFile.h"
#include "event-viewer/DataFileLock.h"
#include "event-viewer/DetectorGeometryFile.h"
#include "event-viewer/EVGeometryCache.h"
#include "event-viewer/EventFileError.h"
#include "event-viewer/HepRepXMLWriter.h"
#include "event-viewer/LineFileStream.h"
#include "event-viewer/ShippedGeometry.h"
#include "event-viewer/VectorTransform.h"
#include "framework/Exception.h"

extern char** environ;

namespace EventViewer {

namespace {

const char* const kDataFile = "data.heprep";

// The names under which one tracker's part of the document and its geometry are found.
struct TrackerNames {
  const char* label;
  const char* moduleName;
  const char* trackPointsType;
  const char* trackPointType;
  const char* spacePointsType;
  const char* spacePointType;
  const char* straightTrackType;
  const char* helicalTrackType;
};

constexpr TrackerNames kTKU = {"TKU",
                               "ParentGeometryFile.dat/Tracker0.dat",
                               "TKUTrackPoints",
                               "TKUTrackPoint",
                               "TKUSpacePoints",
                               "TKUSpacePoint",
                               "TKUStraightTrack",
                               "TKUHelicalTrackTest"};
constexpr TrackerNames kTKD = {"TKD",
                               "ParentGeometryFile.dat/Tracker1.dat",
                               "TKDTrackPoints",
                               "TKDTrackPoint",
                               "TKDSpacePoints",
                               "TKDSpacePoint",
                               "TKDStraightTrack",
                               "TKDHelicalTrackTest"};

// A walk longer than this is a corrupt track, not a helix worth drawing.
constexpr double kMaxHelixSamples = 1e6;

bool getEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

std::string primaryGeometryPath() {
  std::string dir;
  if (getEnv("EV_GEOM_HOME", dir)) return dir + "/ParentGeometryFile.dat";
  if (getEnv("TAVO_ROOT_DIR", dir)) return dir + "/files/geometry/download/ParentGeometryFile.dat";
  return "";
}

std::string fallbackGeometryPath() {
  std::string dir;
  if (getEnv("TAVO_ROOT_DIR", dir))
    return dir + "/src/utilities/event-viewer/ParentGeometryFile.dat";
  return "";
}

// Puts the standard streams' buffers back however the geometry build leaves.
class StreamBufferGuard {
 public:
  StreamBufferGuard() : _out(std::cout.rdbuf()), _err(std::cerr.rdbuf()) {}
  StreamBufferGuard(const StreamBufferGuard&) = delete;
  StreamBufferGuard& operator=(const StreamBufferGuard&) = delete;
  ~StreamBufferGuard() {
    std::cout.rdbuf(_out);
    std::cerr.rdbuf(_err);
  }

 private:
  std::streambuf* _out;
  std::streambuf* _err;
};

// What failed in both attempts, for a user who sees only this one error: the fallback's
// own text alone ("cannot open geometry file \"\"") hides the cause.
std::string geometryFailure(const std::string& primary, const std::string& primaryCause,
                            const std::string& fallback, const std::string& fallbackCause) {
  if (primary.empty() && fallback.empty())
    return "no geometry file: EV_GEOM_HOME and TAVO_ROOT_DIR are unset; " + GeometryVariableHint();
  std::string text = "cannot build the geometry: ";
  text += primary.empty() ? "EV_GEOM_HOME and TAVO_ROOT_DIR are unset" : primaryCause;
  text += "; fallback: ";
  text += fallback.empty() ? "none, TAVO_ROOT_DIR is unset" : fallbackCause;
  return text;
}

// The tree of a parent geometry file: from the cache while its files are unchanged.
std::shared_ptr<const OskeModule> geometryOf(const std::string& path, EVGeometryCache* cache) {
  if (cache) return cache->Geometry(path);
  return std::make_shared<const OskeModule>(path);
}

// The paths come from the environment every time, so a changed variable counts at once.
std::shared_ptr<const OskeModule> geometryFromEnvironment(EVGeometryCache* cache) {
  const StreamBufferGuard guard;
  const std::string primary = primaryGeometryPath();
  std::string primaryCause;
  try {
    return geometryOf(primary, cache);
  } catch (const TAVO::Exceptions::Exception& e) {
    std::cerr << "Caught exception while building OskeModules" << std::endl;
    e.Print();
    primaryCause = e.GetMessage();
  }
  const std::string fallback = fallbackGeometryPath();
  try {
    return geometryOf(fallback, cache);
  } catch (const TAVO::Exceptions::Exception& e) {
    throw TAVO::Exceptions::Exception(
        e.GetErrorLevel(), geometryFailure(primary, primaryCause, fallback, e.GetMessage()),
        e.GetLocation());
  }
}

// Where a tracker sits in the global frame; usable only when `found`.
struct TrackerPlacement {
  bool found = false;
  TAVO::ThreeVector position;
  std::vector<double> rotation;
};

// Position of the module's first daughter and rotation of the module itself. Warns
// and leaves `found` false when the module or its daughter is missing.
TrackerPlacement placementOf(const std::vector<const OskeModule*>& modules,
                             const TrackerNames& tracker) {
  TrackerPlacement placement;
  const OskeModule* module = modules.empty() ? nullptr : modules[0];
  const OskeModule* daughter = module ? module->daughter(0) : nullptr;
  if (!module) {
    std::cerr << "WARNING: No geometry module " << tracker.moduleName
              << "! No helical track points for " << tracker.label << "!" << std::endl;
    return placement;
  }
  if (!daughter) {
    std::cerr << "WARNING: Geometry module " << tracker.moduleName
              << " has no daughter module! No helical track points for " << tracker.label << "!"
              << std::endl;
    return placement;
  }
  placement.found = true;
  placement.position = daughter->globalPosition();
  const std::array<double, 9> rotation = module->globalRotation();
  placement.rotation.assign(rotation.begin(), rotation.end());
  return placement;
}

// How far the helices are walked and in what steps; no helix is drawn while step is 0.
struct HelixSampling {
  double trackerLength = 0.0;
  int step = 0;
};

// The tracker length and step come from the TKU module and serve both trackers.
HelixSampling helixSamplingOf(const std::vector<const OskeModule*>& tkuModules) {
  HelixSampling sampling;
  if (tkuModules.empty()) {
    std::cerr << "WARNING: No geometry module " << kTKU.moduleName
              << "! Tracker length unknown: no helical track points for TKU or TKD!" << std::endl;
    return sampling;
  }
  sampling.trackerLength = tkuModules[0]->dimensions().y();
  const double steps = std::trunc(sampling.trackerLength / 300.0);
  if (!(steps >= 1.0)) {
    // A zero step would never reach the end of the tracker.
    std::cerr << "WARNING: Tracker length " << sampling.trackerLength << " of geometry module "
              << kTKU.moduleName
              << " gives a helix step of 0! No helical track points for TKU or TKD!" << std::endl;
  } else if (steps > INT_MAX) {
    std::cerr << "WARNING: Tracker length " << sampling.trackerLength << " of geometry module "
              << kTKU.moduleName
              << " gives a helix step out of range! No helical track points for TKU or TKD!"
              << std::endl;
  } else {
    sampling.step = static_cast<int>(steps);
  }
  return sampling;
}

// Samples the helix in z from one step beyond its reference z until the tracker's
// length is reached, each sample carried into the global frame.
void writeHelix(HepRepXMLWriter& writer, const std::vector<double>& h,
                const TrackerPlacement& placement, const HelixSampling& sampling,
                const char* trackerName) {
  const double trackerLength = sampling.trackerLength;
  if (h.size() < 8) return;
  const double h7 = h[7];
  if (!(trackerLength > h7)) return;
  const double expected = std::ceil((trackerLength - h7) / sampling.step);
  if (!std::isfinite(h7) || !(expected <= kMaxHelixSamples)) {
    std::cerr << "WARNING: Helical track of " << trackerName << " starts at z " << h7
              << ", too far from the tracker length " << trackerLength
              << "! No helical track points written!" << std::endl;
    return;
  }
  // Rounding in the running sum may cost one extra step, never more.
  const long maxSamples = static_cast<long>(expected) + 1;
  const double R = h[2];
  const double invR = 1.0 / R;
  const double step = static_cast<double>(sampling.step);
  static const std::string regular = "reg";
  // One transform for the whole walk: every sample only refills its coordinates.
  VectorTransform sample({0.0, 0.0, 0.0});
  double z = h7;
  long samples = 0;
  do {
    z = z + step;
    const double phi = (h[3] * z + h[4]) * invR;
    sample.coordinates[0] = R * std::cos(phi) + h[0];
    sample.coordinates[1] = R * std::sin(phi) + h[1];
    sample.coordinates[2] = z;
    sample.Rotate(placement.rotation, regular);
    sample.Translate(placement.position.x(), placement.position.y(), placement.position.z(),
                     regular);
    writer.addPoint(sample.coordinates[0], sample.coordinates[1], sample.coordinates[2]);
    ++samples;
  } while (trackerLength > z && samples < maxSamples);
}

// One tracker's track points, under its own parent type.
void writeTrackPoints(HepRepXMLWriter& writer, const TrackerNames& tracker,
                      const std::vector<TAVO::ThreeVector>& points,
                      const std::vector<TAVO::ThreeVector>& momenta) {
  writer.addType(tracker.trackPointsType, 1);
  writer.addInstance();
  writer.addAttValue("MarkName", "Cross");
  writer.addAttValue("MarkColor", 1.0, 1.0, 0.0);
  for (std::size_t s = 0;
       s < EVEvent::trackerStationCount && s < points.size() && s < momenta.size(); ++s) {
    const TAVO::ThreeVector& p = points[s];
    const TAVO::ThreeVector& m = momenta[s];
    writer.addType(tracker.trackPointType, 2);
    writer.addInstance();
    writer.addAttDef("Px", "Track momentum x component", "Physics", "GeV");
    writer.addAttDef("Py", "Track momentum y component", "Physics", "GeV");
    writer.addAttDef("Pz", "Track momentum z component", "Physics", "GeV");
    writer.addAttValue("Px", m.x());
    writer.addAttValue("Py", m.y());
    writer.addAttValue("Pz", m.z());
    if (p.z() != EVEvent::unsetValue) {
      writer.addPrimitive();
      writer.addPoint(p.x(), p.y(), p.z());
    }
  }
}

// One tracker's space points, under its own parent type.
void writeSpacePoints(HepRepXMLWriter& writer, const TrackerNames& tracker,
                      const std::vector<TAVO::ThreeVector>& points,
                      const std::vector<std::vector<std::vector<double>>>& clusters) {
  static const char* const alphaNames[EVEvent::planeCount] = {"alpha P0", "alpha P1", "alpha P2"};
  static const char* const zNames[EVEvent::planeCount] = {"z P0", "z P1", "z P2"};
  writer.addType(tracker.spacePointsType, 1);
  writer.addInstance();
  writer.addAttValue("MarkName", "Cross");
  writer.addAttValue("MarkColor", 1.0, 0.3, 0.0);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const TAVO::ThreeVector& p = points[k];
    writer.addType(tracker.spacePointType, 2);
    writer.addInstance();
    writer.addAttDef("alpha P0", "Cluster info for plane 0 - alpha", "Physics", "channel");
    writer.addAttDef("z P0", "Cluster info for plane 0 - z", "Physics", "mm");
    writer.addAttDef("alpha P1", "Cluster info for plane 1", "Physics", "channel");
    writer.addAttDef("z P1", "Cluster info for plane 1 - z", "Physics", "mm");
    writer.addAttDef("alpha P2", "Cluster info for plane 2", "Physics", "channel");
    writer.addAttDef("z P2", "Cluster info for plane 2 - z", "Physics", "mm");
    // The k-th space point carries the k-th cluster of each plane.
    for (std::size_t n = 0; n < EVEvent::planeCount && n < clusters.size(); ++n) {
      const std::vector<std::vector<double>>& plane = clusters[n];
      if (plane.size() < 2 || plane[0].size() <= k || plane[1].size() <= k) continue;
      writer.addAttValue(alphaNames[n], plane[0][k]);
      writer.addAttValue(zNames[n], plane[1][k]);
    }
    if (p.z() != EVEvent::unsetValue) {
      writer.addPrimitive();
      writer.addPoint(p.x(), p.y(), p.z());
    }
  }
}

// One tracker's straight track, then its helix when the geometry places it.
void writeTrackerTracks(HepRepXMLWriter& writer, const TrackerNames& tracker,
                        const std::vector<TAVO::ThreeVector>& straightTrack,
                        const std::vector<double>& helix, const TrackerPlacement& placement,
                        const HelixSampling& sampling) {
  writer.addType(tracker.straightTrackType, 1);
  writer.addInstance();
  writer.addPrimitive();
  for (std::size_t i = 0; i < 2 && i < straightTrack.size(); ++i) {
    const TAVO::ThreeVector& p = straightTrack[i];
    if (p.z() != EVEvent::unsetValue) writer.addPoint(p.x(), p.y(), p.z());
  }
  writer.addType(tracker.helicalTrackType, 1);
  writer.addInstance();
  writer.addPrimitive();
  if (placement.found && sampling.step > 0)
    writeHelix(writer, helix, placement, sampling, tracker.label);
}

// Calls `f` with every line of `text` and the same line with its newline; a last
// line that lacks one still counts.
template <typename F>
void forEachLine(std::string_view text, F f) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      f(text, text);
      return;
    }
    f(text.substr(0, end), text.substr(0, end + 1));
    text.remove_prefix(end + 1);
  }
}

// The line after a message that lacks them: the file concerned and why.
void reportCause(const std::string& path, const std::string& reason) {
  std::cerr << "ERROR: " << path << ": " << reason << std::endl;
}

constexpr std::string_view kClosingRoot = "</heprep:heprep>";

// The detector-geometry document's lines as the join copies them: all but those that
// begin with the closing root tag, each ending in a newline.
std::string keptGeometryLines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size() + 1);
  forEachLine(text, [&kept](std::string_view line, std::string_view whole) {
    if (line.substr(0, kClosingRoot.size()) == kClosingRoot) return;
    kept += whole;
    if (whole.size() == line.size()) kept += '\n';
  });
  return kept;
}

// The event document without its three header lines.
std::string_view afterHeader(std::string_view document) {
  for (int i = 0; i < 3 && !document.empty(); ++i) {
    const std::size_t end = document.find('\n');
    document.remove_prefix(end == std::string_view::npos ? document.size() : end + 1);
  }
  return document;
}

// The event file appears under its name only when complete: a kill, a full disk or a
// second writer never leaves a torn file there, and a link there is replaced. `write`
// puts the bytes into the temporary file; false (told, with `reason`) on any failure.
template <typename Write>
bool commitEventFile(const std::string& outputFile, std::string& reason, Write write) {
  AtomicOutputFile out(outputFile);
  if (!out.is_open()) {
    std::cerr << "ERROR: Could not open temporary file needed for output to heprep!" << std::endl;
    reason = out.errorText();
    reportCause(outputFile, reason);
    return false;
  }
  write(out);
  if (!out.commit()) {
    std::cerr << "ERROR: Could not write output heprep file!" << std::endl;
    reason = out.errorText();
    reportCause(outputFile, reason);
    return false;
  }
  return true;
}

void launchViewer(const std::string& program, const std::string& jar, const std::string& file) {
  std::vector<std::string> args = {program, "-jar", jar, "-file", file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    std::cerr << "ERROR: Could not start the HepRApp viewer: " << program << ": "
              << std::strerror(error) << std::endl;
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

EVHepRepExporter::EVHepRepExporter(EVEvent event, EVExportOptions options)
    : evEvent(std::move(event)), options(options) {}

EVHepRepExporter::~EVHepRepExporter() = default;

std::string EVHepRepExporter::EventFilePath(int runNumber, int spillNumber, int eventNumber) {
  const char* const dir = std::getenv("EV_DEST_DIR");
  return (dir ? std::string(dir) + "/" : std::string("./")) + "OSKEEvent_" +
         std::to_string(runNumber) + "_" + std::to_string(spillNumber) + "_" +
         std::to_string(eventNumber) + ".heprep";
}

void EVHepRepExporter::Export(int display) {
  const std::string output =
      EventFilePath(evEvent.runNumber, evEvent.spillNumber, evEvent.eventNumber);
  const std::string failure =
      options.bufferedOutput ? WriteBufferedEventFile(output) : WriteEventFile(output);
  if (display != 0) ShowInViewer(display, output);
  if (!failure.empty()) throw EventFileError(output, failure);
}

std::string EVHepRepExporter::WriteEventFile(const std::string& output) {
  // Exports sharing the working directory take turns at its one data file.
  const DataFileLock lock;
  if (!lock.held()) {
    std::cerr << "ERROR: Could not lock the data file needed for output to heprep!" << std::endl;
    std::cerr << "ERROR: " << lock.error() << std::endl;
    return "cannot lock " + lock.error();
  }
  HepRepXMLWriter writer;
  writer.open(kDataFile);
  WritePointTypes(writer);
  try {
    BuildGeometry();
  } catch (...) {
    // A half-written data file must not be taken for the next event's.
    std::remove(kDataFile);
    throw;
  }
  WriteTrackTypes(writer);
  writer.close();
  std::string failure = DataFileFailure(writer);
  if (failure.empty()) failure = JoinBehindDetectorGeometry(output, nullptr);
  std::remove(kDataFile);
  return failure;
}

// The same steps with the document in memory: no data file, so no lock either.
std::string EVHepRepExporter::WriteBufferedEventFile(const std::string& output) {
  HepRepXMLWriter writer;
  writer.openInMemory();
  WritePointTypes(writer);
  BuildGeometry();
  WriteTrackTypes(writer);
  writer.close();
  const std::string document = writer.takeDocument();
  return JoinBehindDetectorGeometry(output, &document);
}

std::string EVHepRepExporter::DataFileFailure(const HepRepXMLWriter& writer) {
  // The writer has told of each failed call on standard output; a data file that was
  // not completed must not be joined into an event file that looks whole.
  if (writer.fileStream.good() && !writer.fileOpen) return "";
  const int error = writer.fileStream.error();
  const std::string why = error != 0 ? std::strerror(error) : "the document is incomplete";
  std::cerr << "ERROR: Could not write data file needed for output to heprep!" << std::endl;
  reportCause(kDataFile, why);
  return std::string("cannot write the data file ") + kDataFile + ": " + why;
}

void EVHepRepExporter::WritePointTypes(HepRepXMLWriter& writer) const {
  writer.addType("TOFPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writer.addAttValue("MarkName", "Box");
  writer.addAttValue("MarkColor", 0.0, 1.0, 1.0);
  for (std::size_t i = 0; i < EVEvent::tofStationCount && i < evEvent.tofPoints.size(); ++i) {
    const TAVO::ThreeVector& p = evEvent.tofPoints[i];
    if (p.z() != EVEvent::unsetValue) {
      writer.addPrimitive();
      writer.addPoint(p.x(), p.y(), p.z());
    }
  }

  writer.addType("TrackPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writeTrackPoints(writer, kTKU, evEvent.tkuTrackPoints, evEvent.tkuTrackMomenta);
  writeTrackPoints(writer, kTKD, evEvent.tkdTrackPoints, evEvent.tkdTrackMomenta);

  writer.addType("SpacePoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writeSpacePoints(writer, kTKU, evEvent.tkuSpacePoints, evEvent.tkuClusterInfo);
  writeSpacePoints(writer, kTKD, evEvent.tkdSpacePoints, evEvent.tkdClusterInfo);
}

void EVHepRepExporter::BuildGeometry() {
  geometry = geometryFromEnvironment(options.geometryCache);
}

// Straight tracks and helices; the helices need the geometry.
void EVHepRepExporter::WriteTrackTypes(HepRepXMLWriter& writer) {
  writer.addType("StraightTrack", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Line");
  writer.addAttValue("LineColor", 1.0, 0.0, 0.0);

  tkuModules = geometry->findModulesByName(kTKU.moduleName);
  const TrackerPlacement tku =
      tkuModules.empty() ? TrackerPlacement() : placementOf(tkuModules, kTKU);
  const HelixSampling sampling = helixSamplingOf(tkuModules);
  writeTrackerTracks(writer, kTKU, evEvent.tkuStraightTrack, evEvent.tkuHelicalTrack, tku,
                     sampling);

  tkdModules = geometry->findModulesByName(kTKD.moduleName);
  const TrackerPlacement tkd = placementOf(tkdModules, kTKD);
  writeTrackerTracks(writer, kTKD, evEvent.tkdStraightTrack, evEvent.tkdHelicalTrack, tkd,
                     sampling);
}

std::string EVHepRepExporter::JoinBehindDetectorGeometry(const std::string& outputFile,
                                                         const std::string* document) {
  std::string geometryFile;
  if (!getEnv("EV_DETGEOM_FILE", geometryFile)) {
    std::cerr << "WARNING: Detector geometry file not defined! Modify and source configure.sh or "
              << "choose geometry file using selection button (if using GUI). "
              << "Not writting output heprep file!" << std::endl;
    return "";  // no file is what was asked for
  }
  EVGeometryCache* const cache = options.geometryCache;
  std::shared_ptr<const std::string> kept = cache ? cache->DetectorGeometry(geometryFile) : nullptr;
  std::string reason;
  if (kept) {
    if (document) return JoinInMemory(*kept, *document, outputFile, reason) ? "" : reason;
    return Join(*kept, kDataFile, outputFile, reason) ? "" : reason;
  }
  // Stamped before and after: a file that changed on the way is not kept.
  FileStamp before, after;
  const bool stamped = cache && FileStamp::Of(geometryFile, before);
  std::string geometryText, why;
  switch (DetectorGeometryFile::read(geometryFile, geometryText, why)) {
    case DetectorGeometryFile::Result::ok:
      break;
    case DetectorGeometryFile::Result::cannotOpen:
      std::cerr << "ERROR: Could not open geometry file needed for output to heprep!" << std::endl;
      reportCause(geometryFile, why);
      return "cannot read the detector-geometry file " + geometryFile + ": " + why;
    case DetectorGeometryFile::Result::refused:
      std::cerr << "ERROR: Refused the geometry file needed for output to heprep!" << std::endl;
      reportCause(geometryFile, why);
      return "the detector-geometry file " + geometryFile + " is refused: " + why;
  }
  if (stamped && FileStamp::Of(geometryFile, after) && after == before) {
    kept = std::make_shared<const std::string>(keptGeometryLines(geometryText));
    cache->KeepDetectorGeometry(before, kept);
  }
  if (document) {
    if (!kept) kept = std::make_shared<const std::string>(keptGeometryLines(geometryText));
    return JoinInMemory(*kept, *document, outputFile, reason) ? "" : reason;
  }
  Join(kept ? *kept : geometryText, kDataFile, outputFile, reason);
  return reason;
}

void EVHepRepExporter::ShowInViewer(int display, const std::string& outputFile) const {
  std::cout << display << std::endl;
  std::string javaDir;
  std::string heprappDir;
  const bool haveJava = getEnv("EV_JAVA_DIR", javaDir);
  const bool haveHepRApp = getEnv("EV_HEPRAPP_DIR", heprappDir);
  if (!haveJava)
    std::cerr << "WARNING: No java directory selected! HepRApp display unavailable! "
              << "Select directory in which your JRE can be found!" << std::endl;
  if (!haveHepRApp)
    std::cerr << "WARNING: No HepRapp directory selected! HepRApp display unavailable! "
              << "Select directory in which your HepRApp.jar can be found!" << std::endl;
  const std::string java = javaDir + "/bin/java";
  const std::string jar = heprappDir + "/HepRApp.jar";
  std::string line;
  if (haveJava) line += java + " -jar ";
  if (haveHepRApp) line += jar + " -file ";
  line += outputFile;
  std::cout << line << std::endl;
  if (haveJava && haveHepRApp) launchViewer(java, jar, outputFile);
}

bool EVHepRepExporter::Concatenate(std::string& geometryFile, std::string& dataFile,
                                   std::string& outputFile) {
  WholeFileReader geometryIn(geometryFile);
  if (!geometryIn.is_open()) {
    std::cerr << "ERROR: Could not open geometry file needed for output to heprep!" << std::endl;
    reportCause(geometryFile, std::strerror(geometryIn.error()));
    return false;
  }
  std::string geometryText;
  if (!geometryIn.read(geometryText)) {
    std::cerr << "ERROR: Could not read geometry file needed for output to heprep!" << std::endl;
    reportCause(geometryFile, std::strerror(geometryIn.error()));
    return false;
  }
  std::string reason;
  return Join(geometryText, dataFile, outputFile, reason);
}

bool EVHepRepExporter::Join(const std::string& geometryText, const std::string& dataFile,
                            const std::string& outputFile, std::string& reason) {
  WholeFileReader dataIn(dataFile);
  if (!dataIn.is_open()) {
    std::cerr << "ERROR: Could not open data file needed for output to heprep!" << std::endl;
    reason = std::strerror(dataIn.error());
    reportCause(dataFile, reason);
    reason = "cannot open the data file " + dataFile + ": " + reason;
    return false;
  }
  // The data is read before the output is written, so an output path that names an
  // input cannot destroy it; a file that opens but cannot be read (a directory) gives no
  // event file at all.
  std::string dataText;
  if (!dataIn.read(dataText)) {
    std::cerr << "ERROR: Could not read data file needed for output to heprep!" << std::endl;
    reason = std::strerror(dataIn.error());
    reportCause(dataFile, reason);
    reason = "cannot read the data file " + dataFile + ": " + reason;
    return false;
  }
  // One write per line, each line reaching the file as it is written.
  return commitEventFile(outputFile, reason, [&](AtomicOutputFile& out) {
    const auto writeLine = [&out](std::string_view whole) {
      if (!whole.empty() && whole.back() == '\n') {
        out.write(whole);
      } else {
        std::string line(whole);
        out.write(line += '\n');
      }
    };
    forEachLine(geometryText, [&writeLine](std::string_view line, std::string_view whole) {
      if (line.substr(0, kClosingRoot.size()) != kClosingRoot) writeLine(whole);
    });
    int lineNumber = 0;
    forEachLine(dataText, [&writeLine, &lineNumber](std::string_view, std::string_view whole) {
      if (lineNumber++ >= 3) writeLine(whole);
    });
  });
}

bool EVHepRepExporter::JoinInMemory(const std::string& geometryLines, const std::string& document,
                                    const std::string& outputFile, std::string& reason) {
  const std::string_view body = afterHeader(document);
  return commitEventFile(outputFile, reason, [&](AtomicOutputFile& out) {
    out.write(geometryLines);
    out.write(body);
    if (!body.empty() && body.back() != '\n') out.write("\n");
  });
}

}  // namespace EventViewer
