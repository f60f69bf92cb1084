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
#include <iostream>
#include <sstream>
#include <string_view>
#include <utility>

#include "event-viewer/HepRepXMLWriter.h"
#include "event-viewer/LineFileStream.h"
#include "event-viewer/VectorTransform.h"
#include "framework/Exception.h"

extern char** environ;

namespace EventViewer {

namespace {

const char* const kDataFile = "data.heprep";
const char* const kTKUModuleName = "ParentGeometryFile.dat/Tracker0.dat";
const char* const kTKDModuleName = "ParentGeometryFile.dat/Tracker1.dat";

// A walk longer than this is a corrupt track, not a helix worth drawing.
constexpr double kMaxHelixSamples = 1e6;

bool getEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

std::string outputPath(const EVEvent& event) {
  std::string dir;
  std::ostringstream path;
  if (getEnv("EV_DEST_DIR", dir))
    path << dir << "/";
  else
    path << "./";
  path << "OSKEEvent_" << event.runNumber << "_" << event.spillNumber << "_" << event.eventNumber
       << ".heprep";
  return path.str();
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

std::unique_ptr<OskeModule> buildGeometry() {
  const StreamBufferGuard guard;
  try {
    return std::make_unique<OskeModule>(primaryGeometryPath());
  } catch (const TAVO::Exceptions::Exception& e) {
    std::cerr << "Caught exception while building OskeModules" << std::endl;
    e.Print();
  }
  return std::make_unique<OskeModule>(fallbackGeometryPath());
}

// Where a tracker sits in the global frame; usable only when `found`.
struct TrackerPlacement {
  bool found = false;
  TAVO::ThreeVector position;
  std::vector<double> rotation;
};

// Position of the module's first daughter and rotation of the module itself. Warns
// and leaves `found` false when the module or its daughter is missing.
TrackerPlacement placementOf(const std::vector<const OskeModule*>& modules, const char* moduleName,
                             const char* trackerName) {
  TrackerPlacement placement;
  const OskeModule* module = modules.empty() ? nullptr : modules[0];
  const OskeModule* daughter = module ? module->daughter(0) : nullptr;
  if (!module) {
    std::cerr << "WARNING: No geometry module " << moduleName << "! No helical track points for "
              << trackerName << "!" << std::endl;
    return placement;
  }
  if (!daughter) {
    std::cerr << "WARNING: Geometry module " << moduleName
              << " has no daughter module! No helical track points for " << trackerName << "!"
              << std::endl;
    return placement;
  }
  placement.found = true;
  placement.position = daughter->globalPosition();
  const std::array<double, 9> rotation = module->globalRotation();
  placement.rotation.assign(rotation.begin(), rotation.end());
  return placement;
}

// Samples the helix in z from one step beyond its reference z until the tracker's
// length is reached, each sample carried into the global frame.
void writeHelix(HepRepXMLWriter& writer, const std::vector<double>& h,
                const TrackerPlacement& placement, double trackerLength, int helixStep,
                const char* trackerName) {
  if (h.size() < 8) return;
  const double h7 = h[7];
  if (!(trackerLength > h7)) return;
  const double expected = std::ceil((trackerLength - h7) / helixStep);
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
  const double step = static_cast<double>(helixStep);
  double z = h7;
  long samples = 0;
  do {
    z = z + step;
    const double phi = (h[3] * z + h[4]) * invR;
    const double x = R * std::cos(phi) + h[0];
    const double y = R * std::sin(phi) + h[1];
    VectorTransform sample({x, y, z});
    sample.Rotate(placement.rotation, "reg");
    sample.Translate(placement.position.x(), placement.position.y(), placement.position.z(), "reg");
    writer.addPoint(sample.coordinates[0], sample.coordinates[1], sample.coordinates[2]);
    ++samples;
  } while (trackerLength > z && samples < maxSamples);
}

// One tracker's track points, under its own parent type.
void writeTrackPoints(HepRepXMLWriter& writer, const char* parentName, const char* typeName,
                      const std::vector<TAVO::ThreeVector>& points,
                      const std::vector<TAVO::ThreeVector>& momenta) {
  writer.addType(parentName, 1);
  writer.addInstance();
  writer.addAttValue("MarkName", "Cross");
  writer.addAttValue("MarkColor", 1.0, 1.0, 0.0);
  for (std::size_t s = 0; s < 5 && s < points.size() && s < momenta.size(); ++s) {
    const TAVO::ThreeVector& p = points[s];
    const TAVO::ThreeVector& m = momenta[s];
    writer.addType(typeName, 2);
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
void writeSpacePoints(HepRepXMLWriter& writer, const char* parentName, const char* typeName,
                      const std::vector<TAVO::ThreeVector>& points,
                      const std::vector<std::vector<std::vector<double>>>& clusters) {
  static const char* const alphaNames[3] = {"alpha P0", "alpha P1", "alpha P2"};
  static const char* const zNames[3] = {"z P0", "z P1", "z P2"};
  writer.addType(parentName, 1);
  writer.addInstance();
  writer.addAttValue("MarkName", "Cross");
  writer.addAttValue("MarkColor", 1.0, 0.3, 0.0);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const TAVO::ThreeVector& p = points[k];
    writer.addType(typeName, 2);
    writer.addInstance();
    writer.addAttDef("alpha P0", "Cluster info for plane 0 - alpha", "Physics", "channel");
    writer.addAttDef("z P0", "Cluster info for plane 0 - z", "Physics", "mm");
    writer.addAttDef("alpha P1", "Cluster info for plane 1", "Physics", "channel");
    writer.addAttDef("z P1", "Cluster info for plane 1 - z", "Physics", "mm");
    writer.addAttDef("alpha P2", "Cluster info for plane 2", "Physics", "channel");
    writer.addAttDef("z P2", "Cluster info for plane 2 - z", "Physics", "mm");
    // The k-th space point carries the k-th cluster of each plane.
    for (std::size_t n = 0; n < 3 && n < clusters.size(); ++n) {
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

void writeStraightTrack(HepRepXMLWriter& writer, const char* typeName,
                        const std::vector<TAVO::ThreeVector>& track) {
  writer.addType(typeName, 1);
  writer.addInstance();
  writer.addPrimitive();
  for (std::size_t i = 0; i < 2 && i < track.size(); ++i) {
    const TAVO::ThreeVector& p = track[i];
    if (p.z() != EVEvent::unsetValue) writer.addPoint(p.x(), p.y(), p.z());
  }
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

void launchViewer(const std::string& program, const std::string& jar, const std::string& file) {
  std::vector<std::string> args = {program, "-jar", jar, "-file", file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

EVHepRepExporter::EVHepRepExporter(EVEvent event) : evEvent(std::move(event)) {}

EVHepRepExporter::~EVHepRepExporter() = default;

void EVHepRepExporter::Export(int display) {
  HepRepXMLWriter writer;
  std::string output = outputPath(evEvent);

  writer.open(kDataFile);

  writer.addType("TOFPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writer.addAttValue("MarkName", "Box");
  writer.addAttValue("MarkColor", 0.0, 1.0, 1.0);
  for (std::size_t i = 0; i < 3 && i < evEvent.tofPoints.size(); ++i) {
    const TAVO::ThreeVector& p = evEvent.tofPoints[i];
    if (p.z() != EVEvent::unsetValue) {
      writer.addPrimitive();
      writer.addPoint(p.x(), p.y(), p.z());
    }
  }

  writer.addType("TrackPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writeTrackPoints(writer, "TKUTrackPoints", "TKUTrackPoint", evEvent.tkuTrackPoints,
                   evEvent.tkuTrackMomenta);
  writeTrackPoints(writer, "TKDTrackPoints", "TKDTrackPoint", evEvent.tkdTrackPoints,
                   evEvent.tkdTrackMomenta);

  writer.addType("SpacePoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writeSpacePoints(writer, "TKUSpacePoints", "TKUSpacePoint", evEvent.tkuSpacePoints,
                   evEvent.tkuClusterInfo);
  writeSpacePoints(writer, "TKDSpacePoints", "TKDSpacePoint", evEvent.tkdSpacePoints,
                   evEvent.tkdClusterInfo);

  writer.addType("StraightTrack", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Line");
  writer.addAttValue("LineColor", 1.0, 0.0, 0.0);
  writeStraightTrack(writer, "TKUStraightTrack", evEvent.tkuStraightTrack);

  try {
    geometry = buildGeometry();
  } catch (...) {
    // A half-written data file must not be taken for the next event's.
    std::remove(kDataFile);
    throw;
  }

  // The tracker length and step come from the TKU module and serve both trackers.
  tkuModules = geometry->findModulesByName(kTKUModuleName);
  TrackerPlacement tku;
  double trackerLength = 0.0;
  int helixStep = 0;
  if (tkuModules.empty()) {
    std::cerr << "WARNING: No geometry module " << kTKUModuleName
              << "! Tracker length unknown: no helical track points for TKU or TKD!" << std::endl;
  } else {
    tku = placementOf(tkuModules, kTKUModuleName, "TKU");
    trackerLength = tkuModules[0]->dimensions().y();
    const double steps = std::trunc(trackerLength / 300.0);
    if (!(steps >= 1.0)) {
      // A zero step would never reach the end of the tracker.
      std::cerr << "WARNING: Tracker length " << trackerLength << " of geometry module "
                << kTKUModuleName
                << " gives a helix step of 0! No helical track points for TKU or TKD!" << std::endl;
    } else if (steps > INT_MAX) {
      std::cerr << "WARNING: Tracker length " << trackerLength << " of geometry module "
                << kTKUModuleName
                << " gives a helix step out of range! No helical track points for TKU or TKD!"
                << std::endl;
    } else {
      helixStep = static_cast<int>(steps);
    }
  }
  writer.addType("TKUHelicalTrackTest", 1);
  writer.addInstance();
  writer.addPrimitive();
  if (tku.found && helixStep > 0)
    writeHelix(writer, evEvent.tkuHelicalTrack, tku, trackerLength, helixStep, "TKU");

  writeStraightTrack(writer, "TKDStraightTrack", evEvent.tkdStraightTrack);

  tkdModules = geometry->findModulesByName(kTKDModuleName);
  const TrackerPlacement tkd = placementOf(tkdModules, kTKDModuleName, "TKD");
  writer.addType("TKDHelicalTrackTest", 1);
  writer.addInstance();
  writer.addPrimitive();
  if (tkd.found && helixStep > 0)
    writeHelix(writer, evEvent.tkdHelicalTrack, tkd, trackerLength, helixStep, "TKD");

  writer.close();

  std::string geometryFile;
  if (getEnv("EV_DETGEOM_FILE", geometryFile)) {
    std::string dataFile = kDataFile;
    Concatenate(geometryFile, dataFile, output);
  } else {
    std::cerr << "WARNING: Detector geometry file not defined! Modify and source configure.sh or "
              << "choose geometry file using selection button (if using GUI). "
              << "Not writting output heprep file!" << std::endl;
  }

  std::remove(kDataFile);

  if (display == 0) return;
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
  line += output;
  std::cout << line << std::endl;
  if (haveJava && haveHepRApp) launchViewer(java, jar, output);
}

bool EVHepRepExporter::Concatenate(std::string& geometryFile, std::string& dataFile,
                                   std::string& outputFile) {
  WholeFileReader geometryIn(geometryFile);
  if (!geometryIn.is_open()) {
    std::cerr << "ERROR: Could not open geometry file needed for output to heprep!" << std::endl;
    return false;
  }
  WholeFileReader dataIn(dataFile);
  if (!dataIn.is_open()) {
    std::cerr << "ERROR: Could not open data file needed for output to heprep!" << std::endl;
    return false;
  }
  // Both inputs are read before the output is truncated, so an output path that names
  // one of them cannot destroy it.
  std::string geometryText, dataText;
  bool readOk = geometryIn.read(geometryText);
  readOk = dataIn.read(dataText) && readOk;
  LineFileStream out;
  out.open(outputFile);
  if (!out.is_open()) {
    std::cerr << "ERROR: Could not open temporary file needed for output to heprep!" << std::endl;
    return false;
  }
  static constexpr std::string_view closingRoot = "</heprep:heprep>";
  forEachLine(geometryText, [&out](std::string_view line, std::string_view whole) {
    if (line.substr(0, closingRoot.size()) != closingRoot) out.writeTerminatedLine(whole);
  });
  int lineNumber = 0;
  forEachLine(dataText, [&out, &lineNumber](std::string_view, std::string_view whole) {
    if (lineNumber++ >= 3) out.writeTerminatedLine(whole);
  });
  out.close();
  // A file that opens but cannot be read (a directory) or a full disk must not leave
  // a truncated document that passes for the event's output.
  if (!readOk || out.fail()) {
    std::cerr << "ERROR: Could not write output heprep file " << outputFile << "!" << std::endl;
    std::remove(outputFile.c_str());
    return false;
  }
  return true;
}

}  // namespace EventViewer
