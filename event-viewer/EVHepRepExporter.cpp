#include "event-viewer/EVHepRepExporter.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "event-viewer/BackgroundEventWriter.h"
#include "event-viewer/DataFileLock.h"
#include "event-viewer/DetectorGeometryFile.h"
#include "event-viewer/EVGeometryCache.h"
#include "event-viewer/EventFileError.h"
#include "event-viewer/EventFileJoin.h"
#include "event-viewer/EventTypeWriter.h"
#include "event-viewer/HepRepXMLWriter.h"
#include "event-viewer/ShippedGeometry.h"
#include "event-viewer/ViewerLaunch.h"
#include "framework/Exception.h"
#include "framework/OskeModule.h"

namespace EventViewer {

namespace {

const char* const kDataFile = "data.heprep";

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

// Both geometry paths come from the export's environment, so a changed variable counts at
// the next export.
std::shared_ptr<const OskeModule> geometryFromEnvironment(const ExportEnvironment& env,
                                                          EVGeometryCache* cache) {
  const StreamBufferGuard guard;
  const std::string primary = env.PrimaryGeometryPath();
  std::string primaryCause;
  try {
    return geometryOf(primary, cache);
  } catch (const TAVO::Exceptions::Exception& e) {
    std::cerr << "Caught exception while building OskeModules" << std::endl;
    e.Print();
    primaryCause = e.GetMessage();
  }
  const std::string fallback = env.FallbackGeometryPath();
  try {
    return geometryOf(fallback, cache);
  } catch (const TAVO::Exceptions::Exception& e) {
    throw TAVO::Exceptions::Exception(
        e.GetErrorLevel(), geometryFailure(primary, primaryCause, fallback, e.GetMessage()),
        e.GetLocation());
  }
}

// Why the detector-geometry file cannot be joined, told on standard error; ok when it can.
TAVO::Status detectorGeometryFailure(const DetectorGeometryFile& file, const std::string& path) {
  const TAVO::Status& state = file.state();
  if (state) return {};
  if (state.kind() == TAVO::Status::Kind::refused) {
    std::cerr << "ERROR: Refused the geometry file needed for output to heprep!" << std::endl;
    ReportCause(path, state.reason());
    return TAVO::Status::Failed(
        "the detector-geometry file " + path + " is refused: " + state.reason(), state.kind());
  }
  std::cerr << "ERROR: Could not open geometry file needed for output to heprep!" << std::endl;
  ReportCause(path, state.reason());
  return TAVO::Status::Failed(
      "cannot read the detector-geometry file " + path + ": " + state.reason(), state.kind());
}

}  // namespace

EVHepRepExporter::EVHepRepExporter(EVEvent event, EVExportOptions options)
    : evEvent(std::move(event)), options(options) {}

EVHepRepExporter::~EVHepRepExporter() = default;

std::string EVHepRepExporter::EventFilePath(int runNumber, int spillNumber, int eventNumber) {
  return ExportEnvironment::Read().EventFilePath(runNumber, spillNumber, eventNumber);
}

void EVHepRepExporter::Export(int display) {
  writtenFile.clear();
  const ExportEnvironment env = ExportEnvironment::Read();
  const std::string output =
      env.EventFilePath(evEvent.runNumber, evEvent.spillNumber, evEvent.eventNumber);
  // A file shown in the viewer must be there when it starts.
  BackgroundEventWriter* const background = display == 0 ? options.backgroundWriter : nullptr;
  const TAVO::Status written = options.bufferedOutput
                                   ? WriteBufferedEventFile(env, output, background)
                                   : WriteEventFile(env, output);
  if (display != 0) ShowInViewer(display, output, env);
  if (!written) throw EventFileError(output, written.reason());
}

TAVO::Status EVHepRepExporter::WriteEventFile(const ExportEnvironment& env,
                                              const std::string& output) {
  // Exports sharing the working directory take turns at its one data file.
  const DataFileLock lock;
  if (const TAVO::Status& locked = lock.status(); !locked) {
    std::cerr << "ERROR: Could not lock the data file needed for output to heprep!" << std::endl;
    std::cerr << "ERROR: " << locked.reason() << std::endl;
    return TAVO::Status::Failed("cannot lock " + locked.reason());
  }
  HepRepXMLWriter writer;
  writer.open(kDataFile);
  WritePointTypes(writer, evEvent);
  try {
    BuildGeometry(env);
  } catch (...) {
    // A half-written data file must not be taken for the next event's.
    std::remove(kDataFile);
    throw;
  }
  WriteTrackTypes(writer, evEvent, *geometry, tkuModules, tkdModules);
  writer.close();
  TAVO::Status written = DataFileFailure(writer);
  if (written) written = JoinBehindDetectorGeometry(env, output, nullptr);
  std::remove(kDataFile);
  return written;
}

// The same steps with the document in memory: no data file, so no lock either.
TAVO::Status EVHepRepExporter::WriteBufferedEventFile(const ExportEnvironment& env,
                                                      const std::string& output,
                                                      BackgroundEventWriter* background) {
  HepRepXMLWriter writer;
  EVGeometryCache* const cache = options.geometryCache;
  std::string none;
  std::string& spare = cache ? cache->spareDocument : none;
  writer.openInMemory(background ? background->Room(spare) : std::move(spare));
  WritePointTypes(writer, evEvent);
  BuildGeometry(env);
  WriteTrackTypes(writer, evEvent, *geometry, tkuModules, tkdModules);
  writer.close();
  const std::string_view document = writer.document();
  if (!background) {
    TAVO::Status written = JoinBehindDetectorGeometry(env, output, &document);
    spare = writer.takeRoom();
    return written;
  }
  TAVO::Status failure;
  std::shared_ptr<const std::string> lines = DetectorGeometryLines(env, failure);
  const std::size_t length = document.size();
  if (lines)
    background->Write(output, std::move(lines), writer.takeRoom(), length);
  else
    spare = writer.takeRoom();
  return failure;
}

TAVO::Status EVHepRepExporter::DataFileFailure(const HepRepXMLWriter& writer) {
  // The writer has told of each failed call on standard output; a data file that was
  // not completed must not be joined into an event file that looks whole.
  if (writer.fileStream.good() && !writer.fileOpen) return {};
  const int error = writer.fileStream.error();
  const std::string why = error != 0 ? std::strerror(error) : "the document is incomplete";
  std::cerr << "ERROR: Could not write data file needed for output to heprep!" << std::endl;
  ReportCause(kDataFile, why);
  return TAVO::Status::Failed(std::string("cannot write the data file ") + kDataFile + ": " + why);
}

void EVHepRepExporter::BuildGeometry(const ExportEnvironment& env) {
  geometry = geometryFromEnvironment(env, options.geometryCache);
}

std::shared_ptr<const std::string> EVHepRepExporter::LinesBeforeEvent(DetectorGeometryFile& file,
                                                                      const std::string& path,
                                                                      TAVO::Status& failure) const {
  // The stamp comes from the open descriptor; the content is read only when it is not the
  // one kept.
  EVGeometryCache* const cache = options.geometryCache;
  const FileStamp stamp = FileStamp::OfStatus(file.status(), path);
  if (cache) {
    if (std::shared_ptr<const std::string> kept = cache->DetectorGeometry(stamp)) return kept;
  }
  std::string text;
  file.ReadDocument(text);
  failure = detectorGeometryFailure(file, path);
  if (!failure) return nullptr;
  auto lines = std::make_shared<const std::string>(DetectorGeometryFile::LinesBeforeEvent(text));
  // A file that changed on the way is not kept.
  FileStamp after;
  if (cache && FileStamp::StatusOf(path, after) && after == stamp)
    cache->KeepDetectorGeometry(stamp, lines);
  return lines;
}

std::shared_ptr<const std::string> EVHepRepExporter::DetectorGeometryLines(
    const ExportEnvironment& env, TAVO::Status& failure) const {
  if (!env.detectorGeometry) {
    std::cerr << "WARNING: Detector geometry file not defined! Modify and source configure.sh or "
              << "choose geometry file using selection button (if using GUI). "
              << "Not writting output heprep file!" << std::endl;
    return nullptr;  // no file is what was asked for
  }
  const std::string& geometryFile = *env.detectorGeometry;
  // The file kept, unchanged since a descriptor opened it (status-change time included), is
  // not opened again: it would open and read the same.
  if (options.geometryCache) {
    if (std::shared_ptr<const std::string> kept =
            options.geometryCache->DetectorGeometry(geometryFile))
      return kept;
  }
  DetectorGeometryFile file(geometryFile);
  failure = detectorGeometryFailure(file, geometryFile);
  if (!failure) return nullptr;
  return LinesBeforeEvent(file, geometryFile, failure);
}

TAVO::Status EVHepRepExporter::JoinBehindDetectorGeometry(const ExportEnvironment& env,
                                                          const std::string& outputFile,
                                                          const std::string_view* document) {
  TAVO::Status failure;
  const std::shared_ptr<const std::string> lines = DetectorGeometryLines(env, failure);
  if (!lines) return failure;
  TAVO::Status joined = document ? JoinInMemory(*lines, *document, outputFile)
                                 : JoinDataFile(*lines, kDataFile, outputFile);
  if (joined) writtenFile = outputFile;
  return joined;
}

bool EVHepRepExporter::Concatenate(std::string& geometryFile, std::string& dataFile,
                                   std::string& outputFile) {
  // The same checks of the file as the export's own join (a FIFO or an oversized file is
  // refused before anything is read); its content is joined as it is.
  DetectorGeometryFile file(geometryFile);
  std::string geometryText;
  if (const TAVO::Status& read = file.ReadText(geometryText); !read) {
    if (read.kind() == TAVO::Status::Kind::refused)
      std::cerr << "ERROR: Refused the geometry file needed for output to heprep!" << std::endl;
    else if (!file.opened())
      std::cerr << "ERROR: Could not open geometry file needed for output to heprep!" << std::endl;
    else
      std::cerr << "ERROR: Could not read geometry file needed for output to heprep!" << std::endl;
    ReportCause(geometryFile, read.reason());
    return false;
  }
  return bool(
      JoinDataFile(DetectorGeometryFile::LinesBeforeEvent(geometryText), dataFile, outputFile));
}

}  // namespace EventViewer
