#include "event-viewer/EVExporter.h"

#include <cmath>
#include <cstddef>
#include <iostream>

#include "event-viewer/EVHepRepExporter.h"

namespace EventViewer {

namespace {

constexpr int kTOF0Bit = 2;
constexpr int kTOF1Bit = 4;
constexpr int kTKUBit = 8;
constexpr int kTKDBit = 16;
constexpr int kTOF2Bit = 32;

constexpr int kTKU = 0;
constexpr int kTKD = 1;
constexpr int kPlanes = 3;
constexpr int kStations = 5;

// Where each tracker's straight track is evaluated.
constexpr double kTKUStraightZ[2] = {13908.0, 15109.0};
constexpr double kTKDStraightZ[2] = {18804.0, 20005.0};

}  // namespace

EVExporter::EVExporter(TAVO::Spill* spill) : spill(spill) {}

EVExporter::~EVExporter() = default;

int EVExporter::IsVectorNaN(TAVO::ThreeVector v) {
  if (std::isnan(v.x())) return 1;
  if (std::isnan(v.y())) return 1;
  if (std::isnan(v.z())) return 1;
  return 0;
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
  for (const auto& cluster : scifiEvent->clusters()) {
    if (!cluster || cluster->plane < 0 || cluster->plane >= kPlanes) continue;
    const double alpha = cluster->alpha;
    const double z = cluster->position.z();
    if (cluster->tracker == kTKU) {
      evEvent.tkuClusterInfo[cluster->plane][0].push_back(-alpha);
      evEvent.tkuClusterInfo[cluster->plane][1].push_back(-z);
    } else if (cluster->tracker == kTKD) {
      evEvent.tkdClusterInfo[cluster->plane][0].push_back(alpha);
      evEvent.tkdClusterInfo[cluster->plane][1].push_back(z);
    }
  }

  int tkuAccepted = 0;
  int tkdAccepted = 0;
  for (const auto& track : scifiEvent->scifitracks()) {
    if (!track) continue;
    for (const auto& point : track->track_points) {
      if (!point) continue;
      const int tracker = point->tracker;
      const int station = point->station;
      if ((tracker != kTKU && tracker != kTKD) || station < 1 || station > kStations) continue;
      if (IsVectorNaN(point->position) || IsVectorNaN(point->momentum)) continue;
      const std::size_t slot = static_cast<std::size_t>(station - 1);
      if (tracker == kTKU) {
        evEvent.tkuTrackPoints[slot] = point->position;
        evEvent.tkuTrackMomenta[slot] = point->momentum;
        ++tkuAccepted;
      } else {
        evEvent.tkdTrackPoints[slot] = point->position;
        evEvent.tkdTrackMomenta[slot] = point->momentum;
        ++tkdAccepted;
      }
    }
  }
  if (tkuAccepted != 0) detectorMask += kTKUBit;
  if (tkdAccepted != 0) detectorMask += kTKDBit;

  for (const auto& spacePoint : scifiEvent->spacepoints()) {
    if (!spacePoint) continue;
    if (spacePoint->tracker == kTKU)
      evEvent.tkuSpacePoints.push_back(spacePoint->position);
    else if (spacePoint->tracker == kTKD)
      evEvent.tkdSpacePoints.push_back(spacePoint->position);
  }

  for (const auto& track : scifiEvent->straightprtracks()) {
    if (!track) continue;
    std::vector<TAVO::ThreeVector>* slots = nullptr;
    const double* zs = nullptr;
    if (track->tracker == kTKU) {
      slots = &evEvent.tkuStraightTrack;
      zs = kTKUStraightZ;
    } else if (track->tracker == kTKD) {
      slots = &evEvent.tkdStraightTrack;
      zs = kTKDStraightZ;
    } else {
      continue;
    }
    for (int k = 0; k < 2; ++k)
      (*slots)[k].SetXYZ(track->x0 + track->mx * zs[k], track->y0 + track->my * zs[k], zs[k]);
  }

  for (const auto& track : scifiEvent->helicalprtracks()) {
    if (!track) continue;
    std::vector<double>* helix = nullptr;
    if (track->tracker == kTKU)
      helix = &evEvent.tkuHelicalTrack;
    else if (track->tracker == kTKD)
      helix = &evEvent.tkdHelicalTrack;
    else
      continue;
    const TAVO::ThreeVector& ref = track->reference_position;
    *helix = {track->circle_x0, track->circle_y0, track->R, track->dsdz,
              track->line_sz_c, ref.x(),          ref.y(),  ref.z()};
  }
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
  std::cout << "EVExporter: processing spill " << evEvent.spillNumber
            << "   event: " << evEvent.eventNumber << std::endl;
}

void EVExporter::ExportCurrentEvent(int display) const {
  EVHepRepExporter exporter(evEvent);
  exporter.Export(display);
}

void EVExporter::ReadAllEvents(int mode, bool verbose) {
  if (!spill) return;
  // The list is looked up again for every event: an export must not rely on it staying put.
  for (std::size_t i = 0; spill->GetReconEvents() && i < spill->GetReconEvents()->size(); ++i) {
    const TAVO::ReconEvent* event = (*spill->GetReconEvents())[i].get();
    if (!event) continue;
    StartEvent(static_cast<int>(i));
    ReadDetectors(*event);
    if (!ModeSelects(mode, detectorMask)) continue;
    if (verbose) WriteProgressLine();
    ExportCurrentEvent(0);
  }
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
      ExportCurrentEvent(display);
    }
  } else if (option != "no_exp") {
    std::cerr << "Error! Wrong option passed to EVExporter::ReadEvent! "
              << "Options are 'exp' to export to HepRep or 'no_exp' not to" << std::endl;
    return 0;
  }
  return detectorMask != 0 ? detectorMask : 1;
}

}  // namespace EventViewer
