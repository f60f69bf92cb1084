/*
 * Tests the export reducer in two stages: birth, which reads the datacards and attaches an Image,
 * and _process, which picks spills by the step and writes their events. Most cases need no files,
 * because a spill with an empty event list gives only the announcement on the error stream, which
 * the helpers capture and compare. The last test runs a real export into a temporary directory.
 * Refused births are checked for what they leave behind as well as for their message.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "ReduceTestSupport.h"
#include "framework/Exception.h"
#include "reduce/ReduceCppEVExport.h"

using namespace TAVO;
using TavoTest::CapturedStreams;
using TavoTest::makeSpill;
using TavoTest::ScopedEnv;
using TavoTest::TempWorkDir;

namespace {

// Lets the tests look at (and unplug) the output record.
class OpenReducer : public ReduceCppEVExport {
 public:
  ImageData* output() const { return _output; }
  // Set to null after the delete, so that _birth sees a missing output and no later delete meets
  // the old pointer.
  void disconnectOutput() {
    delete _output;
    _output = nullptr;
  }
};

std::string stepCards(const std::string& value) {
  return "{\"EVOnlineSpillStep\": " + value + "}";
}

// The spill numbers that the reducer announces as exported, in order.
std::vector<int> exportedSpills(ReduceCppEVExport& reducer, const std::vector<int>& numbers) {
  std::vector<int> exported;
  for (const int number : numbers) {
    // Built with an empty event list, so an exported spill is expected to print its announcement
    // and nothing else. Any other text fails the test through the else branch.
    auto data = makeSpill(number);
    CapturedStreams streams;
    reducer._process(data.get());
    const std::string text = streams.text();
    if (text == "Exporting spill no: " + std::to_string(number) + "\n") {
      exported.push_back(number);
    } else {
      EXPECT_EQ(text, "") << "spill " << number;
    }
  }
  return exported;
}

// Runs the action and compares the level, message and place of what it throws. Level 0 is what a
// recoverable exception gives here, and 1 a non-recoverable one. An exception of another type is
// not caught here.
void expectException(const std::function<void()>& action, int level, const std::string& message,
                     const std::string& location) {
  try {
    action();
    ADD_FAILURE() << "nothing thrown, expected: " << message;
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetErrorLevel(), level);
    EXPECT_EQ(e.GetMessage(), message);
    EXPECT_EQ(e.GetLocation(), location);
  }
}

constexpr const char kBirth[] = "ReduceCppEVExport::_birth";
constexpr const char kProcess[] = "ReduceCppEVExport::_process";
constexpr const char kBadStep[] = "The datacard \"EVOnlineSpillStep\" must be a non-zero integer";

}  // namespace

TEST(ReduceCppEVExportBirth, AttachesOneImageAndKeepsItAcrossBirths) {
  OpenReducer reducer;
  EXPECT_EQ(reducer.output()->GetImage(), nullptr);
  reducer.birth(stepCards("3"));
  const Image* image = reducer.output()->GetImage();
  ASSERT_NE(image, nullptr);
  // The second birth finds an Image there and keeps it, so the pointer must be the same while the
  // step changes.
  reducer.birth(stepCards("5"));
  EXPECT_EQ(reducer.output()->GetImage(), image);
  EXPECT_EQ(reducer.spillStep, 5);
}

TEST(ReduceCppEVExportBirth, ReadsTheStepAsJsoncppConvertsIt) {
  // "3.0" is a double equal to its truncated value, so it passes as 3, while 2147483647 is the
  // largest value that fits an int.
  const std::vector<std::pair<std::string, int>> rows = {
      {"3", 3}, {"-2", -2}, {"1", 1}, {"3.0", 3}, {"2147483647", INT_MAX}};
  for (const auto& [value, step] : rows) {
    ReduceCppEVExport reducer;
    reducer.birth(R"({"other": "x", "EVOnlineSpillStep": )" + value + "}");
    EXPECT_EQ(reducer.spillStep, step) << value;
  }
}

TEST(ReduceCppEVExportBirth, RefusesAZeroOrAbsentStepAndKeepsThePreviousOne) {
  // A fraction or a boolean is no step either, though jsoncpp would read it as one.
  for (const std::string& cards :
       {std::string("{}"), stepCards("0"), stepCards("0.5"), stepCards("null"), std::string("null"),
        stepCards("1.5"), stepCards("-3.9"), stepCards("true"), stepCards("false"),
        stepCards("NaN")}) {
    OpenReducer reducer;
    // A good birth first, so that the refused one has a step and an Image to leave alone; _birth
    // assigns its fields only after all checks.
    reducer.birth(stepCards("4"));
    const Image* image = reducer.output()->GetImage();
    expectException([&] { reducer.birth(cards); }, 0, kBadStep, kBirth);
    EXPECT_EQ(reducer.spillStep, 4) << cards;
    EXPECT_EQ(reducer.output()->GetImage(), image);
  }
}

TEST(ReduceCppEVExportBirth, PassesJsonFailuresThroughAndKeepsThePreviousStep) {
  OpenReducer fresh;
  // A string is neither a boolean nor a double, so it gets as far as asInt, which throws.
  EXPECT_THROW(fresh.birth(stepCards("\"three\"")), Json::LogicError);
  EXPECT_EQ(fresh.spillStep, 0);
  EXPECT_NE(fresh.output()->GetImage(), nullptr);  // attached before the cards are read

  ReduceCppEVExport reducer;
  reducer.birth(stepCards("2"));
  EXPECT_THROW(reducer.birth(stepCards("[2]")), Json::LogicError);
  // 1e12 is a whole number and passes the fraction check, but it lies outside the range of int, so
  // asInt throws.
  EXPECT_THROW(reducer.birth(stepCards("1e12")), Json::LogicError);
  try {
    // Cut off in the middle, so the parser itself fails, before _birth looks at any card.
    reducer.birth("{\"EVOnlineSpillStep\": ");
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetLocation(), "JsonWrapper::StringToJson");
  }
  // Valid JSON, but an array: this is refused before the step is looked up.
  expectException([&] { reducer.birth("[3]"); }, 0, "The datacards must be a JSON object", kBirth);
  EXPECT_EQ(reducer.spillStep, 2);
}

TEST(ReduceCppEVExportBirth, RefusesADisconnectedOutput) {
  OpenReducer reducer;
  reducer.disconnectOutput();
  // The step is good here, so the missing output alone causes the exception.
  expectException([&] { reducer.birth(stepCards("1")); }, 1, "The output is disconnected.", kBirth);
}

TEST(ReduceCppEVExportProcess, RefusesMissingPieces) {
  ReduceCppEVExport reducer;
  reducer.birth(stepCards("1"));
  expectException([&] { reducer._process(nullptr); }, 0, "Data was NULL", kProcess);
  Data empty;
  expectException([&] { reducer._process(&empty); }, 0, "Spill was NULL", kProcess);
  // An event count of -1 leaves the event list out altogether, unlike 0, which gives an empty
  // list.
  auto noEvents = makeSpill(5, "physics_event", -1);
  expectException([&] { reducer._process(noEvents.get()); }, 0, "ReconEvents were NULL", kProcess);
}

TEST(ReduceCppEVExportProcess, IgnoresSpillsThatAreNotPhysicsSpills) {
  ReduceCppEVExport reducer;
  reducer.birth(stepCards("1"));
  for (const char* type :
       {"start_of_burst", "end_of_burst", "Physics_event", "physics_event ", ""}) {
    // The event list is missing here too, so the absence of an exception shows that the type is
    // checked before the list. The comparison is exact: a capital letter or a trailing blank makes
    // another type.
    auto data = makeSpill(3, type, -1);
    CapturedStreams streams;
    EXPECT_NO_THROW(reducer._process(data.get())) << type;
    EXPECT_EQ(streams.text(), "") << type;
  }
}

TEST(ReduceCppEVExportProcess, ExportsNonZeroMultiplesOfTheStep) {
  struct Row {
    int step;
    std::vector<int> numbers;
    std::vector<int> exported;
  };
  // The sign of step and number does not matter, since only a remainder of 0 counts: -6 % 3 and 3
  // % -3 are both 0. Spill 0 is left out although 0 % 3 is 0. INT_MIN with step -1 would overflow
  // in int and works in 64 bits. With step INT_MIN, INT_MAX and 1 are their own remainders and are
  // not exported.
  const std::vector<Row> rows = {
      {3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 6, 9}},
      {3, {-1, -3, -4, -6}, {-3, -6}},
      {-3, {0, 3, 4, -6, 7}, {3, -6}},
      {1, {0, 1, -1, INT_MAX, INT_MIN}, {1, -1, INT_MAX, INT_MIN}},
      {-1, {INT_MIN, INT_MAX, 0}, {INT_MIN, INT_MAX}},
      {2, {INT_MIN, INT_MAX}, {INT_MIN}},
      {INT_MIN, {INT_MIN, INT_MAX, 1}, {INT_MIN}},
  };
  for (const Row& row : rows) {
    ReduceCppEVExport reducer;
    reducer.birth(stepCards(std::to_string(row.step)));
    EXPECT_EQ(exportedSpills(reducer, row.numbers), row.exported) << "step " << row.step;
  }
}

TEST(ReduceCppEVExportProcess, ExportsNothingBeforeBirth) {
  ReduceCppEVExport reducer;
  EXPECT_EQ(reducer.spillStep, 0);
  // With the step still 0, _process must return before it divides by it.
  EXPECT_EQ(exportedSpills(reducer, {0, 1, 2, -1, INT_MIN}), std::vector<int>{});
}

TEST(ReduceCppEVExportProcess, AnnouncesTheSpillThenWritesOneFilePerEvent) {
  const TempWorkDir work;
  // The exporter takes its output directory and geometry from the environment, so these must be
  // set before _process runs.
  const ScopedEnv dest("EV_DEST_DIR", work.path().string());
  const ScopedEnv geometry("EV_GEOM_HOME", std::string(TAVO_SOURCE_DIR) + "/data/geometry");
  const ScopedEnv detector("EV_DETGEOM_FILE",
                           std::string(TAVO_TESTDATA_DIR) + "/DetectorGeometry.heprep");
  OpenReducer reducer;
  reducer.birth(stepCards("2"));
  const Image* image = reducer.output()->GetImage();
  // Spill 4 of run 7 with two events, which gives the file names OSKEEvent_7_4_0 and
  // OSKEEvent_7_4_1 below.
  auto data = makeSpill(4, "physics_event", 2, 7);

  std::string text;
  {
    CapturedStreams streams;
    reducer._process(data.get());
    // Copied out before the block ends, where the capture is destroyed and the streams get their
    // own buffers back.
    text = streams.text();
  }
  const std::string announce = "Exporting spill no: 4\n";
  ASSERT_EQ(text.substr(0, announce.size()), announce) << text;
  // Searching from position 1 passes over the announcement at the start, so a hit would mean a
  // second one.
  EXPECT_EQ(text.find(announce, 1), std::string::npos) << text;
  const auto first = text.find("EVExporter: processing spill 4   event: 0\n");
  const auto second = text.find("EVExporter: processing spill 4   event: 1\n");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, second) << text;
  // Needed beside the order check, because npos is the largest value and would also satisfy `first
  // < second`.
  EXPECT_NE(second, std::string::npos) << text;

  for (const char* name : {"OSKEEvent_7_4_0.heprep", "OSKEEvent_7_4_1.heprep"}) {
    const auto path = work.path() / name;
    ASSERT_TRUE(std::filesystem::exists(path)) << name;
    const std::string check = "xmllint --noout '" + path.string() + "'";
    // xmllint exits with 0 only if the file parses as well-formed XML; the tool must be on the
    // path, or this check fails as well.
    EXPECT_EQ(std::system(check.c_str()), 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(work.path() / "data.heprep"));
  EXPECT_EQ(reducer.output()->GetImage(), image);
  EXPECT_EQ(reducer.spillStep, 2);
}
