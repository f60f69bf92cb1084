/*
 * Checks that copies of the data records and of ImageData are deep, that exceptions keep their
 * content when copied and printed, and that JsonWrapper accepts and refuses the right text. The
 * record tests share sampleData, which builds a nested spill by moving each finished part into its
 * owner. Pointers read back from a record are borrowed and end with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/ImageData.h"
#include "framework/JsonWrapper.h"

using namespace TAVO;

namespace {

// Fills one value at several depths, down to a track point inside a track, so that a copy which is
// shallow at some level is noticed.
std::unique_ptr<Data> sampleData() {
  auto spill = std::make_unique<Spill>();
  spill->SetRunNumber(12);
  spill->SetSpillNumber(3);
  spill->SetDaqEventType("physics_event");
  auto events = std::make_unique<ReconEventPArray>();
  auto ev = std::make_unique<ReconEvent>();
  auto tof = std::make_unique<TOFEvent>();
  TOFEventSpacePoint sp;
  sp.SetTOF1SpacePointArray({TOFSpacePoint(1, 2, 3)});
  tof->SetTOFEventSpacePoint(sp);
  ev->SetTOFEvent(std::move(tof));
  auto scifi = std::make_unique<SciFiEvent>();
  auto track = std::make_unique<SciFiTrack>();
  auto point = std::make_unique<SciFiTrackPoint>();
  point->station = 4;
  point->momentum = ThreeVector(0.1, 0.2, 200);
  track->track_points.push_back(std::move(point));
  scifi->scifitracks().push_back(std::move(track));
  ev->SetSciFiEvent(std::move(scifi));
  events->push_back(std::move(ev));
  // A null entry on purpose: copying has to keep the gap and its position rather than dereference
  // or drop it.
  events->push_back(nullptr);
  spill->SetReconEvents(std::move(events));
  auto data = std::make_unique<Data>();
  data->SetSpill(std::move(spill));
  return data;
}

}  // namespace

TEST(Records, DataCopyIsDeepAndIndependent) {
  auto original = sampleData();
  auto copy = std::make_unique<Data>(*original);
  // Two records must not point to the same spill, or the reset below would destroy the copy's data
  // too.
  ASSERT_NE(copy->GetSpill(), original->GetSpill());
  original.reset();  // the copy must not share anything with the deleted original
  const Spill* spill = copy->GetSpill();
  EXPECT_EQ(spill->GetRunNumber(), 12);
  EXPECT_EQ(spill->GetDaqEventType(), "physics_event");
  // The null entry counts, and the assertion guards the indexing that follows.
  ASSERT_EQ(spill->GetReconEvents()->size(), 2u);
  EXPECT_EQ((*spill->GetReconEvents())[1], nullptr);
  const ReconEvent* ev = (*spill->GetReconEvents())[0].get();
  EXPECT_EQ(ev->GetTOFEvent()->GetTOFEventSpacePoint().GetTOF1SpacePointArray()[0].GetGlobalPosZ(),
            3);
  EXPECT_EQ(ev->GetSciFiEvent()->scifitracks()[0]->track_points[0]->momentum.z(), 200);
}

// A spill without a list is different from one with an empty list, and the copy has to keep that
// difference.
TEST(Records, NullReconEventListSurvivesCopy) {
  Data data;
  data.SetSpill(std::make_unique<Spill>());
  Data copy(data);
  EXPECT_EQ(copy.GetSpill()->GetReconEvents(), nullptr);
  EXPECT_EQ(Data().GetSpill(), nullptr);
}

TEST(Records, ImageDataOwnsAndCopiesItsImage) {
  ImageData image;
  EXPECT_EQ(image.GetImage(), nullptr);
  // The raw pointer is handed over here; the test does not delete it.
  image.SetImage(new Image());
  ImageData copy(image);
  // A null copy would also differ from the original pointer, so this must be ruled out before the
  // comparison.
  ASSERT_NE(copy.GetImage(), nullptr);
  EXPECT_NE(copy.GetImage(), image.GetImage());
}

TEST(Exception, CarriesLevelMessageLocationAndSurvivesCopy) {
  const Exceptions::Exception ex(Exceptions::nonRecoverable, "The output is disconnected.",
                                 "ReduceCppEVExport::_birth");
  // The copy is the subject of the test, hence the silenced advice to avoid it.
  const Exceptions::Exception copy(ex);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_STREQ(copy.what(), ex.what());
  EXPECT_NE(std::string(copy.what()).find("The output is disconnected."), std::string::npos);
  EXPECT_NE(std::string(copy.what()).find("ReduceCppEVExport::_birth"), std::string::npos);
  EXPECT_EQ(copy.GetErrorLevel(), Exceptions::nonRecoverable);
  // Capturing has to start before Print and ends with GetCapturedStderr, which returns what was
  // written in between.
  testing::internal::CaptureStderr();
  copy.Print();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("The output is disconnected."),
            std::string::npos);
}

// These literals are not part of standard JSON. NaN is tested with isnan because it compares
// unequal even to itself.
TEST(JsonWrapper, AcceptsNonFiniteLiterals) {
  const Json::Value v =
      JsonWrapper::StringToJson(R"({"a": NaN, "b": Infinity, "c": -Infinity, "d": 1.5})");
  EXPECT_TRUE(std::isnan(v["a"].asDouble()));
  EXPECT_EQ(v["b"].asDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["c"].asDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["d"].asDouble(), 1.5);
}

TEST(JsonWrapper, RejectsTextThatIsNotJsonWithPosition) {
  // In turn: an object left open, no text, text after a complete value, and single quotes.
  for (const char* bad : {"{\"a\": 1", "", "[1, 2] trailing", "{'a': 1}"}) {
    try {
      JsonWrapper::StringToJson(bad);
      // Non-fatal, so the remaining inputs are still tried.
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const Exceptions::Exception& ex) {
      EXPECT_NE(std::string(ex.what()).find("JsonWrapper::StringToJson"), std::string::npos);
      // For the empty text only the location is required, not a line and column.
      if (*bad) {
        EXPECT_NE(std::string(ex.what()).find("Line 1, Column"), std::string::npos) << ex.what();
      }
    }
  }
}

TEST(JsonWrapper, ParserMessageStaysOnOneLine) {
  try {
    JsonWrapper::StringToJson("{\"a\": 1,\n \"b\": }");
    FAIL() << "accepted";
  } catch (const Exceptions::Exception& ex) {
    const std::string what = ex.what();
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    EXPECT_NE(what.find("Line 2, Column"), std::string::npos) << what;
  }
}
