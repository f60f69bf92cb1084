/*
 * Tests the life of one event record: construction, filling, Reset and copying. The helpers share
 * one picture of the record, with slots of fixed count that hold a value or the unset sentinel,
 * and lists that grow. fill changes a record, after which the tests look at it through
 * expectAllSlots or compare two records with expectSameRecord. Construction gives zeros and Reset
 * gives the sentinel, so the two states are told apart.
 */
#include "event-viewer/EVEvent.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using EventViewer::EVEvent;
using TAVO::ThreeVector;
using ClusterInfo = std::vector<std::vector<std::vector<double>>>;

// Written out here instead of taken from EVEvent, so that a changed sentinel fails a test and does
// not pass unnoticed.
constexpr double kUnset = 5673390.0;

// Holds a reference into the event, so the event must outlive the list that fixedVectorSlots
// returns.
struct FixedSlots {
  const char* name;
  const std::vector<ThreeVector>& slots;
  std::size_t count;
};

std::vector<FixedSlots> fixedVectorSlots(const EVEvent& e) {
  return {{"tofPoints", e.tofPoints, 3},
          {"tkuTrackPoints", e.tkuTrackPoints, 5},
          {"tkuTrackMomenta", e.tkuTrackMomenta, 5},
          {"tkuStraightTrack", e.tkuStraightTrack, 2},
          {"tkdTrackPoints", e.tkdTrackPoints, 5},
          {"tkdTrackMomenta", e.tkdTrackMomenta, 5},
          {"tkdStraightTrack", e.tkdStraightTrack, 2}};
}

// Cluster info keeps its shape when empty: three planes with two lists each, and only the inner
// lists have no elements. Code that indexes by plane relies on this.
void expectEmptyClusterInfo(const ClusterInfo& info, const std::string& name) {
  ASSERT_EQ(info.size(), 3u) << name;
  for (const auto& plane : info) {
    ASSERT_EQ(plane.size(), 2u) << name;
    EXPECT_TRUE(plane[0].empty()) << name;
    EXPECT_TRUE(plane[1].empty()) << name;
  }
}

// Checks the counts before the values, since a loop over a slot vector that had become empty would
// pass without testing anything.
void expectAllSlots(const EVEvent& e, double value) {
  for (const FixedSlots& f : fixedVectorSlots(e)) {
    ASSERT_EQ(f.slots.size(), f.count) << f.name;
    for (const ThreeVector& v : f.slots) {
      EXPECT_EQ(v.x(), value) << f.name;
      EXPECT_EQ(v.y(), value) << f.name;
      EXPECT_EQ(v.z(), value) << f.name;
    }
  }
  for (const std::vector<double>* helix : {&e.tkuHelicalTrack, &e.tkdHelicalTrack}) {
    ASSERT_EQ(helix->size(), 8u);
    for (double h : *helix) EXPECT_EQ(h, value);
  }
  EXPECT_TRUE(e.tkuSpacePoints.empty());
  EXPECT_TRUE(e.tkdSpacePoints.empty());
  expectEmptyClusterInfo(e.tkuClusterInfo, "tkuClusterInfo");
  expectEmptyClusterInfo(e.tkdClusterInfo, "tkdClusterInfo");
}

// Writes distinct values into every member, growing lists included.
void fill(EVEvent& e) {
  e.runNumber = 7;
  e.spillNumber = 12;
  e.eventNumber = 3;
  double v = 1.0;
  for (std::vector<ThreeVector>* slots :
       {&e.tofPoints, &e.tkuTrackPoints, &e.tkuTrackMomenta, &e.tkuStraightTrack, &e.tkdTrackPoints,
        &e.tkdTrackMomenta, &e.tkdStraightTrack}) {
    // Each point takes the next whole number as x, with y and z a quarter and a half above it. The
    // first TOF point is (1, 1.25, 1.5), the second (2, 2.25, 2.5), so swapped slots or components
    // show up.
    for (ThreeVector& p : *slots) {
      p.SetXYZ(v, v + 0.25, v + 0.5);
      v += 1.0;
    }
  }
  e.tofPoints[2].SetZ(kUnset);  // an unfilled slot travels with the copy
  e.tkuSpacePoints = {ThreeVector(1, 2, 3), ThreeVector(4, 5, 6)};
  e.tkdSpacePoints = {ThreeVector(-1, -2, -3)};
  e.tkuClusterInfo[1][0] = {-0.25, -0.5};
  e.tkuClusterInfo[1][1] = {-100.0, -200.0};
  e.tkdClusterInfo[2][0] = {3.0};
  e.tkdClusterInfo[2][1] = {300.0};
  for (std::size_t i = 0; i < 8; ++i) {
    e.tkuHelicalTrack[i] = 10.0 + static_cast<double>(i);
    e.tkdHelicalTrack[i] = 20.0 + static_cast<double>(i);
  }
  e.tkdHelicalTrack[7] = kUnset;
}

// Compares exactly, member by member. A NaN anywhere would make equal records look different, so
// fill uses none.
void expectSameRecord(const EVEvent& a, const EVEvent& b) {
  EXPECT_EQ(a.runNumber, b.runNumber);
  EXPECT_EQ(a.spillNumber, b.spillNumber);
  EXPECT_EQ(a.eventNumber, b.eventNumber);
  EXPECT_EQ(a.tofPoints, b.tofPoints);
  EXPECT_EQ(a.tkuTrackPoints, b.tkuTrackPoints);
  EXPECT_EQ(a.tkuTrackMomenta, b.tkuTrackMomenta);
  EXPECT_EQ(a.tkuSpacePoints, b.tkuSpacePoints);
  EXPECT_EQ(a.tkuStraightTrack, b.tkuStraightTrack);
  EXPECT_EQ(a.tkuClusterInfo, b.tkuClusterInfo);
  EXPECT_EQ(a.tkuHelicalTrack, b.tkuHelicalTrack);
  EXPECT_EQ(a.tkdTrackPoints, b.tkdTrackPoints);
  EXPECT_EQ(a.tkdTrackMomenta, b.tkdTrackMomenta);
  EXPECT_EQ(a.tkdSpacePoints, b.tkdSpacePoints);
  EXPECT_EQ(a.tkdStraightTrack, b.tkdStraightTrack);
  EXPECT_EQ(a.tkdClusterInfo, b.tkdClusterInfo);
  EXPECT_EQ(a.tkdHelicalTrack, b.tkdHelicalTrack);
}

TEST(EVEventTest, SentinelIsTheAgreedValue) {
  EXPECT_EQ(EVEvent::unsetValue, kUnset);
}

TEST(EVEventTest, ConstructionGivesFixedCountsOfZeros) {
  const EVEvent e;
  expectAllSlots(e, 0.0);
  EXPECT_EQ(e.runNumber, 0);
  EXPECT_EQ(e.spillNumber, 0);
  EXPECT_EQ(e.eventNumber, 0);
}

// The record is filled first, so values left over from an earlier event would be seen.
TEST(EVEventTest, ResetMarksEveryFixedSlotUnsetAndEmptiesLists) {
  EVEvent e;
  fill(e);
  e.Reset();
  expectAllSlots(e, kUnset);
}

// Reset leaves run, spill and event number to the caller, and a second Reset changes nothing more.
TEST(EVEventTest, ResetKeepsNumbersAndIsIdempotent) {
  EVEvent e;
  fill(e);
  e.Reset();
  EXPECT_EQ(e.runNumber, 7);
  EXPECT_EQ(e.spillNumber, 12);
  EXPECT_EQ(e.eventNumber, 3);
  const EVEvent once(e);
  e.Reset();
  expectSameRecord(e, once);
}

// Equal data pointers before and after show that Reset overwrites the slots in place; the list of
// space points is emptied but keeps its capacity.
TEST(EVEventTest, ResetReusesStorage) {
  EVEvent e;
  fill(e);
  const ThreeVector* tof = e.tofPoints.data();
  const double* helix = e.tkuHelicalTrack.data();
  const ThreeVector* trackPoints = e.tkdTrackPoints.data();
  const std::size_t spaceCapacity = e.tkuSpacePoints.capacity();
  e.Reset();
  EXPECT_EQ(e.tofPoints.data(), tof);
  EXPECT_EQ(e.tkuHelicalTrack.data(), helix);
  EXPECT_EQ(e.tkdTrackPoints.data(), trackPoints);
  EXPECT_EQ(e.tkuSpacePoints.capacity(), spaceCapacity);
}

TEST(EVEventTest, CopyIsDeepAndEqual) {
  EVEvent source;
  source.Reset();
  fill(source);
  const EVEvent copy(source);
  expectSameRecord(copy, source);
  EXPECT_EQ(copy.tofPoints[2].z(), kUnset);

  // Changes the source in a fixed slot, a growing list, a nested list, a plain vector and a
  // number; the copy must still show what fill wrote.
  source.tofPoints[0].SetX(-99.0);
  source.tkuSpacePoints.push_back(ThreeVector(0, 0, 0));
  source.tkuClusterInfo[1][0][0] = 42.0;
  source.tkdHelicalTrack[0] = -1.0;
  source.runNumber = 99;
  EXPECT_EQ(copy.tofPoints[0].x(), 1.0);
  EXPECT_EQ(copy.tkuSpacePoints.size(), 2u);
  EXPECT_EQ(copy.tkuClusterInfo[1][0][0], -0.25);
  EXPECT_EQ(copy.tkdHelicalTrack[0], 20.0);
  EXPECT_EQ(copy.runNumber, 7);
}

}  // namespace
