/*
 * Checks how the reader turns a spill's events into flat event records and which of them become
 * HepRep files. The helpers build small spills in memory. The tests then call ReadOneEvent or
 * ReadAllEvents and compare the returned mask, the filled record, the console text and the files
 * in a sandbox. The reader keeps one record and one mask across calls, so several tests read
 * events in sequence with the same reader to show that nothing carries over. A spill has to be
 * filled before it is read and must outlive its reader, which works through a pointer to it.
 */
#include "event-viewer/EVExporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EVTestSupport.h"
#include "event-viewer/EventFileError.h"
#include "framework/Exception.h"

namespace {

using EventViewer::EVExporter;
using evtest::ExportSandbox;
using TAVO::ThreeVector;

// The value the tests expect in every slot that no detector filled. It has six significant digits,
// so default stream formatting prints it exactly, as 5.67339e+06, which is the text the sentinel
// test searches for.
constexpr double kUnset = 5673390.0;
// NaN compares unequal even to itself, so the tests that store it check components one by one or
// use std::isnan instead of comparing whole vectors.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- building spills -------------------------------------------------------------

std::unique_ptr<TAVO::TOFEvent> makeTOF(std::vector<TAVO::TOFSpacePoint> tof0,
                                        std::vector<TAVO::TOFSpacePoint> tof1,
                                        std::vector<TAVO::TOFSpacePoint> tof2) {
  // An empty vector leaves its station without points while the TOF record itself still exists.
  // That is how a test tells a present but empty record from an absent one.
  TAVO::TOFEventSpacePoint points;
  points.SetTOF0SpacePointArray(std::move(tof0));
  points.SetTOF1SpacePointArray(std::move(tof1));
  points.SetTOF2SpacePointArray(std::move(tof2));
  auto tof = std::make_unique<TAVO::TOFEvent>();
  tof->SetTOFEventSpacePoint(points);
  return tof;
}

// Tracker and station are stored unchecked, so tests can also build points the reader must reject.
// Stations count from 1 here, while the record's slots count from 0: station 3 ends up in slot 2.
std::unique_ptr<TAVO::SciFiTrackPoint> trackPoint(int tracker, int station, ThreeVector position,
                                                  ThreeVector momentum) {
  auto p = std::make_unique<TAVO::SciFiTrackPoint>();
  p->tracker = tracker;
  p->station = station;
  p->position = position;
  p->momentum = momentum;
  return p;
}

// Takes over the points as one track. Tracks are read in the order added, so a later track can
// overwrite a station that an earlier one filled.
void addTrack(TAVO::SciFiEvent& scifi, std::vector<std::unique_ptr<TAVO::SciFiTrackPoint>> points) {
  auto track = std::make_unique<TAVO::SciFiTrack>();
  track->track_points = std::move(points);
  scifi.scifitracks().push_back(std::move(track));
}

// Each call adds a track of its own holding this single point.
void addTrackPoint(TAVO::SciFiEvent& scifi, int tracker, int station, ThreeVector position,
                   ThreeVector momentum) {
  std::vector<std::unique_ptr<TAVO::SciFiTrackPoint>> points;
  points.push_back(trackPoint(tracker, station, position, momentum));
  addTrack(scifi, std::move(points));
}

// Only z of the position is set to a value, since the reader is expected to keep just alpha and z
// of a cluster.
void addCluster(TAVO::SciFiEvent& scifi, int tracker, int plane, double alpha, double z) {
  auto c = std::make_unique<TAVO::SciFiCluster>();
  c->tracker = tracker;
  c->plane = plane;
  c->alpha = alpha;
  c->position = ThreeVector(0, 0, z);
  scifi.clusters().push_back(std::move(c));
}

void addSpacePoint(TAVO::SciFiEvent& scifi, int tracker, ThreeVector position) {
  auto sp = std::make_unique<TAVO::SciFiSpacePoint>();
  sp->tracker = tracker;
  sp->position = position;
  scifi.spacepoints().push_back(std::move(sp));
}

// The line is x = x0 + mx * z and y = y0 + my * z, with z in the same global coordinate the record
// uses.
void addStraightTrack(TAVO::SciFiEvent& scifi, int tracker, double x0, double mx, double y0,
                      double my) {
  auto t = std::make_unique<TAVO::SciFiStraightPRTrack>();
  t->tracker = tracker;
  t->x0 = x0;
  t->mx = mx;
  t->y0 = y0;
  t->my = my;
  scifi.straightprtracks().push_back(std::move(t));
}

// Gives the eight parameters consecutive values, so a swapped or missing one shows up: first = 10
// must read back as 10, 11, 12 and so on up to 17.
void addHelicalTrack(TAVO::SciFiEvent& scifi, int tracker, double first) {
  auto h = std::make_unique<TAVO::SciFiHelicalPRTrack>();
  h->tracker = tracker;
  h->circle_x0 = first;
  h->circle_y0 = first + 1;
  h->R = first + 2;
  h->dsdz = first + 3;
  h->line_sz_c = first + 4;
  h->reference_position = ThreeVector(first + 5, first + 6, first + 7);
  scifi.helicalprtracks().push_back(std::move(h));
}

// An event whose detector data sets exactly the bits of `mask`.
std::unique_ptr<TAVO::ReconEvent> eventWithMask(int mask) {
  // The bits are 2, 4 and 32 for TOF stations 0, 1 and 2, and 8 and 16 for trackers 0 and 1. Mask
  // 10, for example, gives one TOF0 point and one track point in tracker 0.
  auto event = std::make_unique<TAVO::ReconEvent>();
  const std::vector<TAVO::TOFSpacePoint> one{TAVO::TOFSpacePoint(1, 2, 3)};
  // A record is attached only if one of its bits is set, so mask 0 gives an event with neither a
  // TOF nor a SciFi record.
  if (mask & (2 | 4 | 32))
    event->SetTOFEvent(makeTOF(mask & 2 ? one : std::vector<TAVO::TOFSpacePoint>{},
                               mask & 4 ? one : std::vector<TAVO::TOFSpacePoint>{},
                               mask & 32 ? one : std::vector<TAVO::TOFSpacePoint>{}));
  if (mask & (8 | 16)) {
    auto scifi = std::make_unique<TAVO::SciFiEvent>();
    // Station 1 and finite values make this a point the reader accepts. Clusters or space points
    // would not do, because they set no bit.
    if (mask & 8) addTrackPoint(*scifi, 0, 1, ThreeVector(1, 1, 1), ThreeVector(0, 0, 200));
    if (mask & 16) addTrackPoint(*scifi, 1, 1, ThreeVector(2, 2, 2), ThreeVector(0, 0, 200));
    event->SetSciFiEvent(std::move(scifi));
  }
  return event;
}

// Owns the spill that a reader points to, so it has to be declared before the reader and stay
// alive as long. It starts with an empty event list, not a missing one.
struct SpillBuilder {
  TAVO::Spill spill;
  SpillBuilder(int run = 7, int spillNumber = 12) {
    spill.SetRunNumber(run);
    spill.SetSpillNumber(spillNumber);
    spill.SetDaqEventType("physics_event");
    spill.SetReconEvents(std::make_unique<TAVO::ReconEventPArray>());
  }
  // The returned reference is to the event object itself, which the list holds by pointer, so it
  // stays valid when more events are added. The event must not be null, as it is dereferenced
  // here; tests that need a null entry push it onto the list directly.
  TAVO::ReconEvent& add(std::unique_ptr<TAVO::ReconEvent> event) {
    spill.GetReconEvents()->push_back(std::move(event));
    return *spill.GetReconEvents()->back();
  }
  // The event joins the spill first and its tracker record is filled afterwards through the
  // returned reference.
  TAVO::SciFiEvent& addSciFiOnly() {
    auto event = std::make_unique<TAVO::ReconEvent>();
    event->SetSciFiEvent(std::make_unique<TAVO::SciFiEvent>());
    return *add(std::move(event)).GetSciFiEvent();
  }
};

// The exact line printed for an exported event in verbose mode. Any change to the spacing breaks
// the comparisons of captured output.
std::string progress(int spill, int event) {
  return "EVExporter: processing spill " + std::to_string(spill) +
         "   event: " + std::to_string(event) + "\n";
}

// Exact equality is right here because the sentinel is stored, not calculated.
void expectUnset(const ThreeVector& v) {
  EXPECT_EQ(v.x(), kUnset);
  EXPECT_EQ(v.y(), kUnset);
  EXPECT_EQ(v.z(), kUnset);
}

// --- reading one event's records ----------------------------------------------------

TEST(EVExporterTest, ConstructionLeavesNothingSelected) {
  TAVO::Spill spill;
  const EVExporter reader(&spill);
  EXPECT_EQ(reader.spill, &spill);
  EXPECT_EQ(reader.detectorMask, 0);
  EXPECT_EQ(reader.tofEvent, nullptr);
  EXPECT_EQ(reader.scifiEvent, nullptr);
  // The three TOF slots exist before any event is read, so they can be indexed straight away.
  EXPECT_EQ(reader.evEvent.tofPoints.size(), 3u);
}

// The last row shows that infinite and very large components do not count as NaN.
TEST(EVExporterTest, IsVectorNaNLooksAtEveryComponent) {
  struct Case {
    ThreeVector v;
    int expected;
  } cases[] = {{ThreeVector(0, 0, 0), 0},
               {ThreeVector(kNaN, 0, 0), 1},
               {ThreeVector(0, kNaN, 0), 1},
               {ThreeVector(0, 0, kNaN), 1},
               {ThreeVector(std::numeric_limits<double>::infinity(), -1e308, 0), 0}};
  TAVO::Spill spill;
  EVExporter reader(&spill);
  for (const Case& c : cases)
    EXPECT_EQ(reader.IsVectorNaN(c.v), c.expected) << c.v.x() << " " << c.v.y();
}

TEST(EVExporterTest, DetectorMaskHasOneBitPerDeliveringDetector) {
  // Single bits come first, then combinations: 10 is 2 + 8, and 62 is all five bits. One reader
  // goes through them in turn, so a bit left over from 62 would show in the next event, which
  // expects 34.
  const int masks[] = {0, 2, 4, 8, 16, 32, 10, 62, 2 | 32, 4 | 16};
  SpillBuilder b;
  for (int mask : masks) b.add(eventWithMask(mask));
  // Records present but empty deliver nothing.
  auto emptyRecords = std::make_unique<TAVO::ReconEvent>();
  emptyRecords->SetTOFEvent(makeTOF({}, {}, {}));
  emptyRecords->SetSciFiEvent(std::make_unique<TAVO::SciFiEvent>());
  b.add(std::move(emptyRecords));

  EVExporter reader(&b.spill);
  for (std::size_t i = 0; i < std::size(masks); ++i) {
    // A return value of 0 means the event could not be read, so an event without detector data
    // returns 1 instead. The detectorMask field still holds the plain 0.
    const int expected = masks[i] == 0 ? 1 : masks[i];
    EXPECT_EQ(reader.ReadOneEvent(static_cast<int>(i), "no_exp", 0, 0), expected)
        << "mask " << masks[i];
    EXPECT_EQ(reader.detectorMask, masks[i]);
  }
  // The index just past the masks is the event whose records are present but empty. It counts as
  // empty, like one without records.
  EXPECT_EQ(reader.ReadOneEvent(static_cast<int>(std::size(masks)), "no_exp", 0, 0), 1);
}

// TOF1 gets two points and the second, (7, 8, NaN), must win. TOF2 gets none, so its slot keeps
// the sentinel and its bit stays clear, leaving 2 + 4 = 6.
TEST(EVExporterTest, TOFSlotHoldsLastPointOfItsStation) {
  SpillBuilder b(3, 4);
  auto event = std::make_unique<TAVO::ReconEvent>();
  event->SetTOFEvent(makeTOF({TAVO::TOFSpacePoint(1, 2, 3)},
                             {TAVO::TOFSpacePoint(4, 5, 6), TAVO::TOFSpacePoint(7, 8, kNaN)}, {}));
  b.add(std::move(event));
  EVExporter reader(&b.spill);
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 0, 0), 2 + 4);
  EXPECT_EQ(reader.evEvent.tofPoints[0], ThreeVector(1, 2, 3));
  EXPECT_EQ(reader.evEvent.tofPoints[1].x(), 7);
  EXPECT_EQ(reader.evEvent.tofPoints[1].y(), 8);
  EXPECT_TRUE(std::isnan(reader.evEvent.tofPoints[1].z()));  // no NaN test for TOF points
  expectUnset(reader.evEvent.tofPoints[2]);
  EXPECT_EQ(reader.evEvent.runNumber, 3);
  EXPECT_EQ(reader.evEvent.spillNumber, 4);
  EXPECT_EQ(reader.evEvent.eventNumber, 0);
}

TEST(EVExporterTest, TrackPointsLandInTheirStationSlot) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addTrackPoint(scifi, 0, 3, ThreeVector(1, 2, 3), ThreeVector(4, 5, 6));
  // A second track overwrites the same station; rejected points change nothing.
  std::vector<std::unique_ptr<TAVO::SciFiTrackPoint>> points;
  points.push_back(trackPoint(1, 5, ThreeVector(10, 20, 30), ThreeVector(40, 50, 60)));
  points.push_back(trackPoint(0, 3, ThreeVector(-1, -2, -3), ThreeVector(-4, -5, -6)));
  // A NaN in either vector rejects the whole point: here the position is good and the momentum is
  // not, and on the next line it is the other way round.
  points.push_back(trackPoint(0, 1, ThreeVector(9, 9, 9), ThreeVector(0, kNaN, 0)));
  points.push_back(trackPoint(0, 2, ThreeVector(kNaN, 9, 9), ThreeVector(0, 0, 0)));
  // Stations 0 and 6 lie just outside the valid range of 1 to 5, and trackers 2 and -1 just
  // outside 0 and 1. Accepting any of them would mean writing outside the slots or into the wrong
  // tracker.
  points.push_back(trackPoint(0, 0, ThreeVector(9, 9, 9), ThreeVector(9, 9, 9)));
  points.push_back(trackPoint(1, 6, ThreeVector(9, 9, 9), ThreeVector(9, 9, 9)));
  points.push_back(trackPoint(2, 4, ThreeVector(9, 9, 9), ThreeVector(9, 9, 9)));
  points.push_back(trackPoint(-1, 4, ThreeVector(9, 9, 9), ThreeVector(9, 9, 9)));
  addTrack(scifi, std::move(points));

  EVExporter reader(&b.spill);
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 0, 0), 8 + 16);
  const EventViewer::EVEvent& e = reader.evEvent;
  // Station 3 of tracker 0 was first (1, 2, 3); the second track's point replaced both its
  // position and its momentum.
  EXPECT_EQ(e.tkuTrackPoints[2], ThreeVector(-1, -2, -3));
  EXPECT_EQ(e.tkuTrackMomenta[2], ThreeVector(-4, -5, -6));
  EXPECT_EQ(e.tkdTrackPoints[4], ThreeVector(10, 20, 30));
  EXPECT_EQ(e.tkdTrackMomenta[4], ThreeVector(40, 50, 60));
  // Slots 0 and 1 are where the two NaN points would have gone. Both their vectors must be unset,
  // so a point is never stored by half.
  for (int s : {0, 1, 3, 4}) {
    expectUnset(e.tkuTrackPoints[s]);
    expectUnset(e.tkuTrackMomenta[s]);
  }
  for (int s : {0, 1, 2, 3}) {
    expectUnset(e.tkdTrackPoints[s]);
    expectUnset(e.tkdTrackMomenta[s]);
  }
}

// A mask bit stands for a point that was stored, not for a track that was present. With a NaN
// momentum in one tracker and station 7 in the other, the event counts as empty and returns 1.
TEST(EVExporterTest, OnlyRejectedTrackPointsLeaveTrackerBitClear) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addTrackPoint(scifi, 0, 3, ThreeVector(1, 2, 3), ThreeVector(4, kNaN, 6));
  addTrackPoint(scifi, 1, 7, ThreeVector(1, 2, 3), ThreeVector(4, 5, 6));
  EVExporter reader(&b.spill);
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 0, 0), 1);
  expectUnset(reader.evEvent.tkuTrackPoints[2]);
  expectUnset(reader.evEvent.tkuTrackMomenta[2]);
}

TEST(EVExporterTest, ClustersGoToTheirPlaneWithTKUSignsInverted) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addCluster(scifi, 0, 1, 0.25, 100);
  addCluster(scifi, 1, 1, 0.25, 100);
  addCluster(scifi, 0, 1, -3.5, -7);
  addCluster(scifi, 1, 0, 2, 20);
  addCluster(scifi, 0, 3, 9, 9);   // no such plane
  addCluster(scifi, 1, -1, 9, 9);  // no such plane
  addCluster(scifi, 2, 0, 9, 9);   // no such tracker
  EVExporter reader(&b.spill);
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 0, 0), 1);  // clusters set no bit
  const EventViewer::EVEvent& e = reader.evEvent;
  using Lists = std::vector<std::vector<double>>;
  // Each plane holds two parallel lists, the alphas and then the z values, in the order the
  // clusters were added.
  EXPECT_EQ(e.tkuClusterInfo[0], (Lists{{}, {}}));
  // Both numbers change sign for tracker 0: (0.25, 100) becomes (-0.25, -100), and (-3.5, -7)
  // becomes (3.5, 7). Tracker 1 keeps its signs.
  EXPECT_EQ(e.tkuClusterInfo[1], (Lists{{-0.25, 3.5}, {-100, 7}}));
  EXPECT_EQ(e.tkuClusterInfo[2], (Lists{{}, {}}));
  EXPECT_EQ(e.tkdClusterInfo[0], (Lists{{2}, {20}}));
  EXPECT_EQ(e.tkdClusterInfo[1], (Lists{{0.25}, {100}}));
  EXPECT_EQ(e.tkdClusterInfo[2], (Lists{{}, {}}));
}

// Space points are collected in lists, not in slots. One with a NaN component is kept, unlike a
// track point, while one from tracker 2 is dropped. They set no mask bit, hence the return value
// 1.
TEST(EVExporterTest, SpacePointsKeepTheirOrderPerTracker) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addSpacePoint(scifi, 0, ThreeVector(1, 0, 0));
  addSpacePoint(scifi, 1, ThreeVector(2, 0, 0));
  addSpacePoint(scifi, 2, ThreeVector(9, 9, 9));
  addSpacePoint(scifi, 0, ThreeVector(3, kNaN, 0));
  EVExporter reader(&b.spill);
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 0, 0), 1);
  ASSERT_EQ(reader.evEvent.tkuSpacePoints.size(), 2u);
  EXPECT_EQ(reader.evEvent.tkuSpacePoints[0], ThreeVector(1, 0, 0));
  EXPECT_EQ(reader.evEvent.tkuSpacePoints[1].x(), 3);
  EXPECT_EQ(reader.evEvent.tkdSpacePoints, (std::vector<ThreeVector>{ThreeVector(2, 0, 0)}));
}

// Each tracker stores its line as two end points, at z 13908 and 15109 for TKU and at 18804 and
// 20005 for TKD.
TEST(EVExporterTest, StraightTracksAreEvaluatedAtFixedZ) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addStraightTrack(scifi, 0, 50, 1, 50, 1);  // overwritten by the next TKU track
  addStraightTrack(scifi, 0, 1, 0.001, 0, 0);
  addStraightTrack(scifi, 1, 0, 0, 2, -0.0005);
  addStraightTrack(scifi, 3, 9, 9, 9, 9);
  EVExporter reader(&b.spill);
  reader.ReadOneEvent(0, "no_exp", 0, 0);
  const EventViewer::EVEvent& e = reader.evEvent;
  // 1 + 0.001 * 13908 = 14.908. Had the first TKU track survived, x would be 50 + 13908 = 13958.
  EXPECT_DOUBLE_EQ(e.tkuStraightTrack[0].x(), 14.908);
  EXPECT_EQ(e.tkuStraightTrack[0].y(), 0);
  EXPECT_EQ(e.tkuStraightTrack[0].z(), 13908.0);
  EXPECT_DOUBLE_EQ(e.tkuStraightTrack[1].x(), 16.109);
  EXPECT_EQ(e.tkuStraightTrack[1].y(), 0);
  EXPECT_EQ(e.tkuStraightTrack[1].z(), 15109.0);
  EXPECT_EQ(e.tkdStraightTrack[0].x(), 0);
  // 2 - 9.402 = -7.402, so a negative slope carries the line through zero before it reaches the
  // tracker.
  EXPECT_DOUBLE_EQ(e.tkdStraightTrack[0].y(), 2 - 0.0005 * 18804.0);
  EXPECT_EQ(e.tkdStraightTrack[0].z(), 18804.0);
  EXPECT_DOUBLE_EQ(e.tkdStraightTrack[1].y(), 2 - 0.0005 * 20005.0);
  EXPECT_EQ(e.tkdStraightTrack[1].z(), 20005.0);
}

// Only the last track of each tracker is kept, and tracker 2 is ignored. The order matters because
// the record is a bare list of eight numbers without names.
TEST(EVExporterTest, HelicalTrackParametersInRecordOrder) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addHelicalTrack(scifi, 1, 100);  // overwritten by the next TKD track
  addHelicalTrack(scifi, 0, 10);
  addHelicalTrack(scifi, 1, 20);
  addHelicalTrack(scifi, 2, 30);
  EVExporter reader(&b.spill);
  reader.ReadOneEvent(0, "no_exp", 0, 0);
  // Centre x, centre y, radius, ds/dz, s-z intercept, reference x, y, z.
  EXPECT_EQ(reader.evEvent.tkuHelicalTrack, (std::vector<double>{10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(reader.evEvent.tkdHelicalTrack, (std::vector<double>{20, 21, 22, 23, 24, 25, 26, 27}));
}

// The second event has only a TOF0 point, so whatever tracker data is in the record after reading
// it came from the first. Lists must be empty again and fixed slots back at the sentinel.
TEST(EVExporterTest, NextEventStartsFromAResetRecord) {
  SpillBuilder b;
  TAVO::SciFiEvent& scifi = b.addSciFiOnly();
  addSpacePoint(scifi, 0, ThreeVector(1, 0, 0));
  addCluster(scifi, 0, 0, 1, 1);
  addHelicalTrack(scifi, 0, 10);
  b.add(eventWithMask(2));
  EVExporter reader(&b.spill);
  reader.ReadOneEvent(0, "no_exp", 0, 0);
  EXPECT_EQ(reader.ReadOneEvent(1, "no_exp", 0, 0), 2);
  EXPECT_TRUE(reader.evEvent.tkuSpacePoints.empty());
  EXPECT_TRUE(reader.evEvent.tkuClusterInfo[0][0].empty());
  EXPECT_EQ(reader.evEvent.tkuHelicalTrack[0], kUnset);
  EXPECT_EQ(reader.evEvent.eventNumber, 1);
}

// --- selection and export -------------------------------------------------------------

TEST(EVExporterTest, ReadAllEventsExportsWhatTheModeSelects) {
  // Mode 0 exports every event and mode 1 only those without detector data. Other modes need the
  // mask to match exactly: mode 4 selects nothing here, although events 1, 4 and 5 all contain
  // that bit.
  const int masks[] = {0, 62, 10, 2, 62, 8 | 2 | 4};
  struct Case {
    int mode;
    std::vector<int> exported;
  } cases[] = {{0, {0, 1, 2, 3, 4, 5}},
               {1, {0}},
               {62, {1, 4}},
               {10, {2}},
               {2, {3}},
               {14, {5}},
               {4, {}},
               {-1, {}}};
  for (const Case& c : cases) {
    // A fresh sandbox for each mode keeps the files of one case out of the next one's listing.
    ExportSandbox sandbox;
    SpillBuilder b(5, 9);
    for (int mask : masks) b.add(eventWithMask(mask));
    EVExporter reader(&b.spill);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    reader.ReadAllEvents(c.mode, true);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    std::string expectedOut;
    std::vector<std::string> expectedFiles;
    for (int i : c.exported) {
      expectedOut += progress(9, i);
      expectedFiles.push_back("OSKEEvent_5_9_" + std::to_string(i) + ".heprep");
    }
    EXPECT_EQ(out, expectedOut) << "mode " << c.mode;
    EXPECT_EQ(sandbox.outputs(), expectedFiles) << "mode " << c.mode;
    for (const std::string& f : expectedFiles)
      EXPECT_TRUE(evtest::wellFormed(sandbox.dir().file("out/" + f)));
    // The intermediate data file must be gone once the event files are complete.
    EXPECT_FALSE(evtest::fs::exists(sandbox.dir().file("data.heprep")));
  }
}

// The verbose flag controls only the progress lines; the files are written either way.
TEST(EVExporterTest, ReadAllEventsQuietWithoutVerbose) {
  ExportSandbox sandbox;
  SpillBuilder b(5, 9);
  b.add(eventWithMask(0));
  b.add(eventWithMask(62));
  EVExporter reader(&b.spill);
  testing::internal::CaptureStdout();
  reader.ReadAllEvents(0, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sandbox.outputs(),
            (std::vector<std::string>{"OSKEEvent_5_9_0.heprep", "OSKEEvent_5_9_1.heprep"}));
}

TEST(EVExporterTest, ReadAllEventsExportsUnfilledEventWithSentinels) {
  ExportSandbox sandbox;
  SpillBuilder b(1, 2);
  b.add(std::make_unique<TAVO::ReconEvent>());
  EVExporter reader(&b.spill);
  reader.ReadAllEvents(1, false);
  const std::string text = evtest::readFile(sandbox.output(1, 2, 0));
  // Five stations per tracker, three momentum values each.
  std::size_t count = 0;
  for (std::size_t pos = 0; (pos = text.find("value=\"5.67339e+06\"", pos)) != std::string::npos;
       ++pos)
    ++count;
  // 2 trackers * 5 stations * 3 momentum components = 30. Unset momenta are written out as
  // sentinels, whereas unset positions must not produce any point, as the next check shows.
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(text.find("<heprep:point"), std::string::npos);
}

TEST(EVExporterTest, ReadAllEventsOnEmptyOrMissingListDoesNothing) {
  ExportSandbox sandbox;
  SpillBuilder b;
  EVExporter reader(&b.spill);
  testing::internal::CaptureStdout();
  reader.ReadAllEvents(0, true);
  // The list is removed after the reader was built. The reader holds the spill by pointer and so
  // meets the missing list on its next call.
  b.spill.SetReconEvents(nullptr);
  reader.ReadAllEvents(0, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(sandbox.outputs().empty());
}

// The null entry is passed over without a message, and the event after it keeps index 2 in both
// its progress line and its file name.
TEST(EVExporterTest, ReadAllEventsSkipsNullEntryKeepingIndices) {
  ExportSandbox sandbox;
  SpillBuilder b(5, 9);
  b.add(eventWithMask(2));
  b.spill.GetReconEvents()->push_back(nullptr);
  b.add(eventWithMask(4));
  EVExporter reader(&b.spill);
  testing::internal::CaptureStdout();
  reader.ReadAllEvents(0, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), progress(9, 0) + progress(9, 2));
  EXPECT_EQ(sandbox.outputs(),
            (std::vector<std::string>{"OSKEEvent_5_9_0.heprep", "OSKEEvent_5_9_2.heprep"}));
}

// An event whose file cannot be written fails alone: the spill's other events are still
// exported, and then one error names every failed event's file and reason, a line each.
TEST(EVExporterTest, UnwrittenEventFilesAreNamedAfterTheSpill) {
  // The part after the colon is the operating system's message for renaming a file onto a
  // directory.
  const std::string taken = "cannot rename the temporary file into place: Is a directory";
  const struct {
    std::vector<int> blocked;  // events whose file name a directory takes
    std::vector<std::string> written;
  } cases[] = {
      {{1}, {"OSKEEvent_5_9_0.heprep", "OSKEEvent_5_9_2.heprep"}},
      {{0, 2}, {"OSKEEvent_5_9_1.heprep"}},
  };
  for (const auto& c : cases) {
    ExportSandbox sandbox;
    SpillBuilder b(5, 9);
    for (int i = 0; i < 3; ++i) b.add(eventWithMask(2));
    std::string expected;
    for (const int e : c.blocked) {
      // A directory with the event file's own name blocks the final rename. The child x keeps it
      // from being empty, so it cannot be removed as an empty directory either.
      evtest::fs::create_directories(sandbox.output(5, 9, e) + "/x");
      expected += (expected.empty() ? "" : "\n") + std::string("could not write event file ") +
                  sandbox.output(5, 9, e) + ": " + taken;
    }
    EVExporter reader(&b.spill);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      reader.ReadAllEvents(0, true);
      ADD_FAILURE() << "no exception";
    } catch (const EventViewer::EventFilesNotWritten& e) {
      EXPECT_EQ(e.what(), expected);
      EXPECT_EQ(e.failures().size(), c.blocked.size());
    }
    // The failed events have progress lines too, since each line is printed before the outcome of
    // its write is known.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              progress(9, 0) + progress(9, 1) + progress(9, 2));
    testing::internal::GetCapturedStderr();
    for (const std::string& name : c.written)
      EXPECT_TRUE(evtest::wellFormed(sandbox.dir().file("out/" + name))) << name;
    // The blocking directories are cleared first, so the listing that follows compares event files
    // only.
    for (const int e : c.blocked) evtest::fs::remove_all(sandbox.output(5, 9, e));
    EXPECT_EQ(sandbox.outputs(), c.written);
  }
}

// Buffered files written behind the events being built: the same files, the same list of
// those written and of those not, and everything said on either stream in the same order
// as with each file written in turn. The spill is longer than the files kept in hand, and
// events that fail or warn fall before, after and among the others.
TEST(EVExporterTest, FilesWrittenBehindSayWhatFilesWrittenInTurnSay) {
  struct Outcome {
    std::string said, failures;
    std::vector<std::string> written, files;
  } outcomes[2];
  // Two neighbours, one on its own and the very last event. The last one's failure can only be
  // reported if pending writes are finished before the call ends.
  const int blocked[] = {1, 2, 10, 39};
  for (const bool behind : {false, true}) {
    ExportSandbox sandbox;
    SpillBuilder b(5, 9);
    for (int i = 0; i < 40; ++i) {
      // Events 3, 8, 13 and so on up to 38 get the warning helix, and none of them is blocked. Of
      // the rest, multiples of 7 are empty and the others have mask 6.
      if (i % 5 != 3) {
        b.add(eventWithMask(i % 7 == 0 ? 0 : 2 | 4));
        continue;
      }
      // A helix that starts too far away is warned about while its event is built.
      TAVO::SciFiEvent& scifi = b.addSciFiOnly();
      addHelicalTrack(scifi, 0, 0);
      TAVO::SciFiHelicalPRTrack& h = *scifi.helicalprtracks().back();
      h.dsdz = h.line_sz_c = 0;
      h.reference_position = ThreeVector(kUnset, kUnset, -1e300);
    }
    for (const int e : blocked) evtest::fs::create_directories(sandbox.output(5, 9, e) + "/x");
    EVExporter reader(&b.spill);
    // Buffered output is on in both runs, so writeBehind is the only difference between them.
    reader.exportOptions.bufferedOutput = true;
    reader.writeBehind = behind;
    Outcome& o = outcomes[behind];
    // Both streams share one buffer, which records the order of their lines relative to each
    // other. Capturing them separately would lose it.
    std::stringstream both;
    std::streambuf* const out = std::cout.rdbuf(both.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(both.rdbuf());
    try {
      reader.ReadAllEvents(0, true);
    } catch (const EventViewer::EventFilesNotWritten& e) {
      o.failures = e.what();
    }
    // The streams must get their own buffers back before the shared one is destroyed at the end of
    // this pass.
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    const std::string dir = sandbox.dir().path().string();
    // The two runs use separate sandboxes, so the directory is replaced by a fixed word before
    // messages and file lists are compared.
    const auto local = [&dir](std::string text) {
      for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "DIR");
      return text;
    };
    o.said = local(both.str());
    o.failures = local(o.failures);
    for (const std::string& f : reader.writtenFiles) o.written.push_back(local(f));
    for (const int e : blocked) evtest::fs::remove_all(sandbox.output(5, 9, e));
    for (const std::string& name : sandbox.outputs())
      o.files.push_back(name + "\n" + evtest::readFile(sandbox.dir().file("out/" + name)));
  }
  EXPECT_EQ(outcomes[1].said, outcomes[0].said);
  EXPECT_EQ(outcomes[1].failures, outcomes[0].failures);
  EXPECT_EQ(outcomes[1].written, outcomes[0].written);
  EXPECT_EQ(outcomes[1].files, outcomes[0].files);
  // 40 events less the 4 blocked ones.
  EXPECT_EQ(outcomes[0].written.size(), 36u);
  EXPECT_EQ(outcomes[0].files.size(), 36u);
  // Equal outcomes would prove little if neither run had said anything, so these checks make sure
  // that both a warning and a write failure did occur.
  EXPECT_NE(outcomes[0].said.find("WARNING: Helical track of TKU"), std::string::npos);
  EXPECT_NE(outcomes[0].said.find("Could not write output heprep file!"), std::string::npos);
}

// Unlike a file that cannot be written, a missing geometry ends the whole spill: the exception
// leaves on event 0, and event 1 never gets its progress line.
TEST(EVExporterTest, ExportFailureStopsTheSpill) {
  ExportSandbox sandbox;
  evtest::ScopedEnv noGeometry("EV_GEOM_HOME", evtest::testdata("geometry/empty"));
  SpillBuilder b(5, 9);
  b.add(eventWithMask(2));
  b.add(eventWithMask(4));
  EVExporter reader(&b.spill);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(reader.ReadAllEvents(0, true), TAVO::Exceptions::Exception);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, progress(9, 0));
  EXPECT_TRUE(sandbox.outputs().empty());
  EXPECT_FALSE(evtest::fs::exists(sandbox.dir().file("data.heprep")));
}

TEST(EVExporterTest, ReadOneEventMissingEventIsReported) {
  SpillBuilder b(5, 9);
  b.add(eventWithMask(62));
  b.spill.GetReconEvents()->push_back(nullptr);
  EVExporter reader(&b.spill);
  // One past the end, negative, the null entry and far out of range are all reported alike, and
  // return 0 even with the export option.
  for (int index : {2, -1, 1, 1000}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.ReadOneEvent(index, "exp", 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Event " + std::to_string(index) + " not available in current spill!\n");
    // The record is prepared before the event proves missing.
    EXPECT_EQ(reader.evEvent.eventNumber, index);
    EXPECT_EQ(reader.evEvent.runNumber, 5);
    EXPECT_EQ(reader.detectorMask, 0);
    expectUnset(reader.evEvent.tofPoints[0]);
  }
  b.spill.SetReconEvents(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Event 0 not available in current spill!\n");
}

// The option must match exactly, including case and trailing spaces. The event is read before the
// option is judged, so 0 is returned although the mask is already filled in; only the message
// tells this from a missing event.
TEST(EVExporterTest, ReadOneEventRejectsUnknownOption) {
  ExportSandbox sandbox;
  SpillBuilder b;
  b.add(eventWithMask(10));
  EVExporter reader(&b.spill);
  for (const char* option : {"EXP", "", "exp ", "No_exp"}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.ReadOneEvent(0, option, 0, 0), 0) << option;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error! Wrong option passed to EVExporter::ReadEvent! "
              "Options are 'exp' to export to HepRep or 'no_exp' not to\n");
    EXPECT_EQ(reader.detectorMask, 10);  // read all the same
  }
  EXPECT_TRUE(sandbox.outputs().empty());
}

TEST(EVExporterTest, ReadOneEventNoExpWritesNothing) {
  ExportSandbox sandbox;
  SpillBuilder b;
  b.add(eventWithMask(62));
  b.add(eventWithMask(0));
  EVExporter reader(&b.spill);
  testing::internal::CaptureStdout();
  // The mode matches the event and display is on, yet no_exp overrides both: nothing is exported,
  // and the viewer step prints nothing.
  EXPECT_EQ(reader.ReadOneEvent(0, "no_exp", 62, 1), 62);
  EXPECT_EQ(reader.ReadOneEvent(1, "no_exp", 0, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(sandbox.outputs().empty());
  EXPECT_FALSE(evtest::fs::exists(sandbox.dir().file("data.heprep")));
}

TEST(EVExporterTest, ReadOneEventExportsOnlyWhatTheModeSelects) {
  struct Case {
    int mask;
    int mode;
    bool exported;
  } cases[] = {{10, 0, true}, {10, 10, true}, {10, 62, false},
               {0, 1, true},  {0, 2, false},  {62, 1, false}};
  for (const Case& c : cases) {
    ExportSandbox sandbox;
    SpillBuilder b(5, 9);
    // This first event only moves the tested one to index 1, so that its number shows in the
    // progress line and the file name.
    b.add(eventWithMask(0));
    b.add(eventWithMask(c.mask));
    EVExporter reader(&b.spill);
    testing::internal::CaptureStdout();
    // The return value describes the event's data, not whether it was exported. Mask 10 with mode
    // 62 returns 10 and writes no file.
    EXPECT_EQ(reader.ReadOneEvent(1, "exp", c.mode, 0), c.mask == 0 ? 1 : c.mask);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.exported ? progress(9, 1) : "");
    EXPECT_EQ(sandbox.outputs(), c.exported ? std::vector<std::string>{"OSKEEvent_5_9_1.heprep"}
                                            : std::vector<std::string>{})
        << c.mask << " " << c.mode;
  }
}

TEST(EVExporterTest, ReadOneEventHandsOnTheDisplayFlag) {
  ExportSandbox sandbox;
  SpillBuilder b(5, 9);
  b.add(eventWithMask(2));
  EVExporter reader(&b.spill);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader.ReadOneEvent(0, "exp", 0, 3), 2);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // After the progress line come the flag and then the viewer's command line, which here is just
  // the path of the event file.
  EXPECT_EQ(out, progress(9, 0) + "3\n" + sandbox.output(5, 9, 0) + "\n");
}

}  // namespace
