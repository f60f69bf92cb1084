#include "event-viewer/EVExporter.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <optional>
#include <vector>

#include "event-viewer/BackgroundEventWriter.h"
#include "event-viewer/EVHepRepExporter.h"
#include "event-viewer/EventFileError.h"

namespace EventViewer {

namespace {

constexpr int kTOF0Bit = 2;
constexpr int kTOF1Bit = 4;
constexpr int kTKUBit = 8;
constexpr int kTKDBit = 16;
constexpr int kTOF2Bit = 32;

constexpr int kTKU = 0;
constexpr int kTKD = 1;

// A thread to write the files behind costs more than it saves on fewer events than these.
constexpr std::size_t kWriteBehindEvents = 20;

// Where each tracker's straight track is evaluated.
constexpr double kTKUStraightZ[2] = {13908.0, 15109.0};
constexpr double kTKDStraightZ[2] = {18804.0, 20005.0};

bool hasNaN(const TAVO::ThreeVector& v) {
  return std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z());
}

// One tracker's part of the event record and how the reader fills it.
struct TrackerSlots {
  std::vector<std::vector<std::vector<double>>>& clusterInfo;
  std::vector<TAVO::ThreeVector>& trackPoints;
  std::vector<TAVO::ThreeVector>& trackMomenta;
  std::vector<TAVO::ThreeVector>& spacePoints;
  std::vector<TAVO::ThreeVector>& straightTrack;
  std::vector<double>& helicalTrack;
  bool invertsClusters;     // TKU keeps its clusters' alpha and z with the sign inverted
  const double* straightZ;  // the two z of the straight track
  int maskBit;
  bool delivered = false;  // a track point was accepted
};

// Both trackers' slots, found by the tracker number of a record.
class Trackers {
 public:
  explicit Trackers(EVEvent& e)
      : _slots{{{e.tkuClusterInfo, e.tkuTrackPoints, e.tkuTrackMomenta, e.tkuSpacePoints,
                 e.tkuStraightTrack, e.tkuHelicalTrack, true, kTKUStraightZ, kTKUBit},
                {e.tkdClusterInfo, e.tkdTrackPoints, e.tkdTrackMomenta, e.tkdSpacePoints,
                 e.tkdStraightTrack, e.tkdHelicalTrack, false, kTKDStraightZ, kTKDBit}}} {}

  // Null for a number that is neither TKU nor TKD: such records are ignored.
  TrackerSlots* of(int tracker) {
    return tracker == kTKU || tracker == kTKD ? &_slots[static_cast<std::size_t>(tracker)]
                                              : nullptr;
  }
  std::array<TrackerSlots, 2>& all() { return _slots; }

 private:
  std::array<TrackerSlots, 2> _slots;
};

// The k-th cluster of a plane sits at slot k of that plane's alpha and z lists.
void readClusters(const TAVO::SciFiEvent& scifi, Trackers& trackers) {
  for (const auto& cluster : scifi.clusters()) {
    if (!cluster || cluster->plane < 0 || cluster->plane >= EVEvent::planeCount) continue;
    TrackerSlots* const t = trackers.of(cluster->tracker);
    if (!t) continue;
    const double alpha = cluster->alpha;
    const double z = cluster->position.z();
    std::vector<std::vector<double>>& plane = t->clusterInfo[cluster->plane];
    plane[0].push_back(t->invertsClusters ? -alpha : alpha);
    plane[1].push_back(t->invertsClusters ? -z : z);
  }
}

// A track point lands in its station's slot; points with a NaN are dropped.
void readTrackPoints(const TAVO::SciFiEvent& scifi, Trackers& trackers) {
  for (const auto& track : scifi.scifitracks()) {
    if (!track) continue;
    for (const auto& point : track->track_points) {
      if (!point) continue;
      TrackerSlots* const t = trackers.of(point->tracker);
      const int station = point->station;
      if (!t || station < 1 || station > EVEvent::trackerStationCount) continue;
      if (hasNaN(point->position) || hasNaN(point->momentum)) continue;
      const std::size_t slot = static_cast<std::size_t>(station - 1);
      t->trackPoints[slot] = point->position;
      t->trackMomenta[slot] = point->momentum;
      t->delivered = true;
    }
  }
}

void readSpacePoints(const TAVO::SciFiEvent& scifi, Trackers& trackers) {
  for (const auto& spacePoint : scifi.spacepoints()) {
    if (!spacePoint) continue;
    if (TrackerSlots* const t = trackers.of(spacePoint->tracker))
      t->spacePoints.push_back(spacePoint->position);
  }
}

void readStraightTracks(const TAVO::SciFiEvent& scifi, Trackers& trackers) {
  for (const auto& track : scifi.straightprtracks()) {
    if (!track) continue;
    TrackerSlots* const t = trackers.of(track->tracker);
    if (!t) continue;
    for (int k = 0; k < 2; ++k) {
      const double z = t->straightZ[k];
      t->straightTrack[k].SetXYZ(track->x0 + track->mx * z, track->y0 + track->my * z, z);
    }
  }
}

void readHelicalTracks(const TAVO::SciFiEvent& scifi, Trackers& trackers) {
  for (const auto& track : scifi.helicalprtracks()) {
    if (!track) continue;
    TrackerSlots* const t = trackers.of(track->tracker);
    if (!t) continue;
    const TAVO::ThreeVector& ref = track->reference_position;
    t->helicalTrack = {track->circle_x0, track->circle_y0, track->R, track->dsdz,
                       track->line_sz_c, ref.x(),          ref.y(),  ref.z()};
  }
}

}  // namespace

EVExporter::EVExporter(TAVO::Spill* spill) : spill(spill) {}

EVExporter::~EVExporter() = default;

int EVExporter::IsVectorNaN(TAVO::ThreeVector v) {
  return hasNaN(v) ? 1 : 0;
}

void EVExporter::ProcessTOFStation(int station) {
  const TAVO::TOFEventSpacePoint container = tofEvent->GetTOFEventSpacePoint();
  TAVO::TOFSpacePointArray points;
  int bit = 0;
  switch (station) {
    case 0:
      points = container.GetTOF0SpacePointArray();
      bit = kTOF0Bit;
      break;
    case 1:
      points = container.GetTOF1SpacePointArray();
      bit = kTOF1Bit;
      break;
    default:
      points = container.GetTOF2SpacePointArray();
      bit = kTOF2Bit;
      break;
  }
  if (!points.empty()) detectorMask += bit;
  // The slot ends holding the station's last space point.
  for (const TAVO::TOFSpacePoint& point : points)
    evEvent.tofPoints[station].SetXYZ(point.GetGlobalPosX(), point.GetGlobalPosY(),
                                      point.GetGlobalPosZ());
}

void EVExporter::ProcessTOF0() {
  ProcessTOFStation(0);
}
void EVExporter::ProcessTOF1() {
  ProcessTOFStation(1);
}
void EVExporter::ProcessTOF2() {
  ProcessTOFStation(2);
}

void EVExporter::ProcessTOFEvent() {
  ProcessTOF0();
  ProcessTOF1();
  ProcessTOF2();
}

void EVExporter::ProcessScifiEvent() {
  Trackers trackers(evEvent);
  readClusters(*scifiEvent, trackers);
  readTrackPoints(*scifiEvent, trackers);
  for (const TrackerSlots& t : trackers.all())
    if (t.delivered) detectorMask += t.maskBit;
  readSpacePoints(*scifiEvent, trackers);
  readStraightTracks(*scifiEvent, trackers);
  readHelicalTracks(*scifiEvent, trackers);
}

void EVExporter::StartEvent(int eventIndex) {
  detectorMask = 0;
  evEvent.Reset();
  evEvent.runNumber = spill->GetRunNumber();
  evEvent.spillNumber = spill->GetSpillNumber();
  evEvent.eventNumber = eventIndex;
  tofEvent = nullptr;
  scifiEvent = nullptr;
}

void EVExporter::ReadDetectors(const TAVO::ReconEvent& event) {
  tofEvent = event.GetTOFEvent();
  if (tofEvent) ProcessTOFEvent();
  scifiEvent = event.GetSciFiEvent();
  if (scifiEvent) ProcessScifiEvent();
}

bool EVExporter::ModeSelects(int mode, int detectorMask) {
  if (mode == 0) return true;
  if (mode == 1) return detectorMask == 0;
  return detectorMask == mode;
}

void EVExporter::WriteProgressLine() const {
  // Put together first: one write, even where standard output is unbuffered.
  const std::string line = "EVExporter: processing spill " + std::to_string(evEvent.spillNumber) +
                           "   event: " + std::to_string(evEvent.eventNumber) + "\n";
  std::cout << line << std::flush;
}

void EVExporter::ExportCurrentEvent(int display, const EVExportOptions& options) {
  EVHepRepExporter exporter(evEvent, options);
  // Known from the export itself: a file of the same name written by someone else at the
  // same time is no proof of this one.
  struct Record {
    EVHepRepExporter& exporter;
    std::vector<std::string>& written;
    ~Record() {
      if (!exporter.writtenFile.empty()) written.push_back(exporter.writtenFile);
    }
  } record{exporter, writtenFiles};
  exporter.Export(display);
}

void EVExporter::ReadAllEvents(int mode, bool verbose) {
  if (!spill) return;
  // An event whose file could not be written does not stop the spill's other events.
  std::vector<EventFileError> failures;
  std::optional<BackgroundEventWriter> background;
  const std::size_t events = spill->GetReconEvents() ? spill->GetReconEvents()->size() : 0;
  if (exportOptions.bufferedOutput && writeBehind && events >= kWriteBehindEvents)
    background.emplace(writtenFiles, failures);
  EVExportOptions options = exportOptions;
  if (background) options.backgroundWriter = &*background;
  // The list is looked up again for every event: an export must not rely on it staying put.
  for (std::size_t i = 0; spill->GetReconEvents() && i < spill->GetReconEvents()->size(); ++i) {
    const TAVO::ReconEvent* event = (*spill->GetReconEvents())[i].get();
    if (!event) continue;
    StartEvent(static_cast<int>(i));
    ReadDetectors(*event);
    if (!ModeSelects(mode, detectorMask)) continue;
    if (verbose) WriteProgressLine();
    try {
      ExportCurrentEvent(0, options);
    } catch (const EventFileError& e) {
      // After the files in hand, whose failures come first.
      if (background) background->Finish();
      failures.push_back(e);
    }
  }
  if (background) background->Finish();
  if (!failures.empty()) throw EventFilesNotWritten(std::move(failures));
}

int EVExporter::ReadOneEvent(int eventIndex, std::string option, int mode, int display) {
  const TAVO::ReconEvent* event = nullptr;
  if (spill) {
    StartEvent(eventIndex);
    const TAVO::ReconEventPArray* events = spill->GetReconEvents();
    if (events && eventIndex >= 0 && static_cast<std::size_t>(eventIndex) < events->size())
      event = (*events)[static_cast<std::size_t>(eventIndex)].get();
  }
  if (!event) {
    std::cerr << "Event " << eventIndex << " not available in current spill!\n";
    return 0;
  }
  ReadDetectors(*event);

  if (option == "exp") {
    if (ModeSelects(mode, detectorMask)) {
      WriteProgressLine();
      ExportCurrentEvent(display, exportOptions);
    }
  } else if (option != "no_exp") {
    std::cerr << "Error! Wrong option passed to EVExporter::ReadEvent! "
              << "Options are 'exp' to export to HepRep or 'no_exp' not to" << std::endl;
    return 0;
  }
  return detectorMask != 0 ? detectorMask : 1;
}

}  // namespace EventViewer
