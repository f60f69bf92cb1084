/*
 * Turns an event's points and tracks into nested HepRep types through a shared HepRepXMLWriter.
 * Depth 0 holds the common drawing attributes, depth 1 separates the two trackers, and depth 2
 * gives each track point or space point an instance of its own. The functions close nothing
 * themselves: the writer ends deeper or differently named types when the next one is added, so the
 * order of the calls decides the nesting. The track part also looks up the tracker modules in the
 * geometry, and the placement and sampling taken from them decide whether a helix is drawn.
 */
#include "event-viewer/EventTypeWriter.h"

#include <cstddef>

#include "event-viewer/HelixSampling.h"
#include "event-viewer/HepRepXMLWriter.h"
#include "event-viewer/TrackerNames.h"

namespace EventViewer {

namespace {

// One tracker's track points, under its own parent type.
void writeTrackPoints(HepRepXMLWriter& writer, const TrackerNames& tracker,
                      const std::vector<TAVO::ThreeVector>& points,
                      const std::vector<TAVO::ThreeVector>& momenta) {
  writer.addType(tracker.trackPointsType, 1);
  writer.addInstance();
  writer.addAttValue("MarkName", "Cross");
  writer.addAttValue("MarkColor", 1.0, 1.0, 0.0);
  // Stops at the shortest of the station count and the two vectors, so 5 points with 4 momenta
  // give at most 4 instances and neither index runs past its end.
  for (std::size_t s = 0;
       s < EVEvent::trackerStationCount && s < points.size() && s < momenta.size(); ++s) {
    const TAVO::ThreeVector& p = points[s];
    const TAVO::ThreeVector& m = momenta[s];
    // Repeating the name keeps one type open, and addInstance ends the previous station's
    // instance.
    writer.addType(tracker.trackPointType, 2);
    writer.addInstance();
    writer.addAttDef("Px", "Track momentum x component", "Physics", "GeV");
    writer.addAttDef("Py", "Track momentum y component", "Physics", "GeV");
    writer.addAttDef("Pz", "Track momentum z component", "Physics", "GeV");
    writer.addAttValue("Px", m.x());
    writer.addAttValue("Py", m.y());
    writer.addAttValue("Pz", m.z());
    // A station without a position keeps its instance and momentum values but gets no primitive,
    // so nothing is drawn for it.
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
      // plane[0] holds the alpha values and plane[1] the z values. Both must reach index k or the
      // plane is skipped for this point: at k = 2, three alphas and two z values write neither.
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
  // Up to two points share one primitive and so form a line; an end with unset z is left out.
  writer.addType(tracker.straightTrackType, 1);
  writer.addInstance();
  writer.addPrimitive();
  for (std::size_t i = 0; i < 2 && i < straightTrack.size(); ++i) {
    const TAVO::ThreeVector& p = straightTrack[i];
    if (p.z() != EVEvent::unsetValue) writer.addPoint(p.x(), p.y(), p.z());
  }
  // This type, its instance and its primitive are written even when no helix follows, because
  // WriteHelix only adds points to a primitive already open.
  writer.addType(tracker.helicalTrackType, 1);
  writer.addInstance();
  writer.addPrimitive();
  // A step of 0 must not reach WriteHelix, which divides by it.
  if (placement.found && sampling.step > 0)
    WriteHelix(writer, helix, placement, sampling, tracker.label);
}

}  // namespace

void WritePointTypes(HepRepXMLWriter& writer, const EVEvent& evEvent) {
  writer.addType("TOFPoints", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Point");
  writer.addAttValue("MarkName", "Box");
  writer.addAttValue("MarkColor", 0.0, 1.0, 1.0);
  for (std::size_t i = 0; i < EVEvent::tofStationCount && i < evEvent.tofPoints.size(); ++i) {
    const TAVO::ThreeVector& p = evEvent.tofPoints[i];
    if (p.z() != EVEvent::unsetValue) {
      // addPrimitive ends the one before, so each station's point stands alone within the shared
      // instance.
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

void WriteTrackTypes(HepRepXMLWriter& writer, const EVEvent& evEvent, const OskeModule& geometry,
                     std::vector<const OskeModule*>& tkuModules,
                     std::vector<const OskeModule*>& tkdModules) {
  writer.addType("StraightTrack", 0);
  writer.addInstance();
  writer.addAttValue("DrawAs", "Line");
  writer.addAttValue("LineColor", 1.0, 0.0, 0.0);

  tkuModules = geometry.findModulesByName(kTKU.moduleName);
  // An empty list bypasses PlacementOf because HelixSamplingOf warns about the missing TKU module
  // just below; calling both would warn twice.
  const TrackerPlacement tku =
      tkuModules.empty() ? TrackerPlacement() : PlacementOf(tkuModules, kTKU);
  // The sampling comes from TKU alone: without that module step stays 0 and the TKD helix is
  // dropped too, even if TKD is placed.
  const HelixSampling sampling = HelixSamplingOf(tkuModules);
  writeTrackerTracks(writer, kTKU, evEvent.tkuStraightTrack, evEvent.tkuHelicalTrack, tku,
                     sampling);

  tkdModules = geometry.findModulesByName(kTKD.moduleName);
  const TrackerPlacement tkd = PlacementOf(tkdModules, kTKD);
  writeTrackerTracks(writer, kTKD, evEvent.tkdStraightTrack, evEvent.tkdHelicalTrack, tkd,
                     sampling);
}

}  // namespace EventViewer
