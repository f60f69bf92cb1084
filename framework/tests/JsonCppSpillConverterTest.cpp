/*
 * Checks the conversion of JSON spill documents into native Data records, for good input and for
 * bad. Most tests pass a text through convertText, which parses it and converts the result, then
 * read the record through its getters or compare the exception it raised. The documents come from
 * a full fixture, from small texts joined out of fragments, and from a sample file with one
 * document per line. ASSERT checks guard a pointer or a size before it is used, while EXPECT
 * checks let a test go on and report further differences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "api/NullInputException.h"
#include "framework/Exception.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"

using namespace TAVO;

namespace {

// The parsed JSON value is local and dies on return, so callers read the record after its source
// is gone. The unique_ptr takes over the raw pointer from convert; exceptions from parsing or
// converting pass through to the test.
std::unique_ptr<Data> convertText(const std::string& text) {
  const Json::Value value = JsonWrapper::StringToJson(text);
  return std::unique_ptr<Data>(JsonCppSpillConverter().convert(&value));
}

// A valid spill around the given recon_events text.
std::string spillWith(const std::string& reconEvents) {
  // The argument is pasted in as raw JSON, so it must be a complete value: "null" gives a null
  // list, "[{}]" a list of one event.
  return R"({"run_number": 7, "spill_number": 3, "daq_event_type": "physics_event", "recon_events": )" +
         reconEvents + "}";
}

// Compares exactly, without a tolerance, which works because the values are carried over and not
// computed. NaN would fail here, as it differs from itself, and -0.0 would pass as 0.0, so both
// need checks of their own.
void expectVector(const ThreeVector& v, double x, double y, double z) {
  EXPECT_EQ(v.x(), x);
  EXPECT_EQ(v.y(), y);
  EXPECT_EQ(v.z(), z);
}

// Every field carries a value of its own, so a field read into the wrong place shows.
const char kFullSpill[] = R"({
  "run_number": 4021, "spill_number": -17, "daq_event_type": "physics_event",
  "unlisted": {"anything": [1, 2]},
  "recon_events": [
    {
      "part_event_number": 0,
      "tof_event": {"tof_space_points": {
        "tof0": [{"global_pos_x": 1.25, "global_pos_y": -2.5, "global_pos_z": 200.0, "slab": 3}],
        "tof1": [{"global_pos_x": 3, "global_pos_y": 4, "global_pos_z": 8000},
                 {"global_pos_x": 5, "global_pos_y": 6, "global_pos_z": 8001}],
        "tof2": []}},
      "sci_fi_event": {
        "clusters": [{"tracker": 1, "station": 2, "plane": 0, "alpha": 0.5,
                      "position": {"x": 1.5, "y": 2.5, "z": 3.5}}],
        "space_points": [{"tracker": 0, "station": 4, "position": {"x": -1, "y": -2, "z": 14000}}],
        "straight_pr_tracks": [{"tracker": 1, "x0": 10.5, "mx": 0.01, "y0": -3.5, "my": -0.02}],
        "helical_pr_tracks": [{"tracker": 0, "R": 120.5, "dsdz": 0.25, "line_sz_c": -7.5,
                               "circle_x0": 11.0, "circle_y0": -12.0,
                               "reference_position": {"x": 21, "y": 22, "z": 23}}],
        "tracks": [{"tracker": 1, "track_points": [
          {"tracker": 1, "station": 5, "plane": 2, "position": {"x": 31, "y": 32, "z": 33},
           "momentum": {"x": 41, "y": 42, "z": 43}},
          {"tracker": 0, "station": 1, "plane": 1, "position": {"x": NaN, "y": Infinity, "z": -Infinity},
           "momentum": {"x": 1e-3, "y": -0.0, "z": 2e2}}]}]
      }
    },
    null,
    {"tof_event": null, "sci_fi_event": null}
  ]
})";

}  // namespace

// Walks the fixture from the spill down to single track points. The keys "unlisted" and "slab"
// have no check here; that the conversion succeeds shows that they do no harm.
TEST(JsonCppSpillConverter, MapsEveryFieldOfAFullDocument) {
  const auto data = convertText(kFullSpill);
  ASSERT_NE(data, nullptr);
  const Spill* spill = data->GetSpill();
  ASSERT_NE(spill, nullptr);
  EXPECT_EQ(spill->GetRunNumber(), 4021);
  EXPECT_EQ(spill->GetSpillNumber(), -17);
  EXPECT_EQ(spill->GetDaqEventType(), "physics_event");
  const ReconEventPArray* events = spill->GetReconEvents();
  ASSERT_NE(events, nullptr);
  // A null entry keeps its place in the list: the fixture holds a full event, a null and an event
  // with null detectors, so the size is 3 and index 1 is a null pointer.
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[1], nullptr);
  ASSERT_NE((*events)[2], nullptr);
  EXPECT_EQ((*events)[2]->GetTOFEvent(), nullptr);
  EXPECT_EQ((*events)[2]->GetSciFiEvent(), nullptr);

  // Safe to dereference only because the size was asserted; index 0 is the one event with detector
  // data.
  const ReconEvent& ev = *(*events)[0];
  ASSERT_NE(ev.GetTOFEvent(), nullptr);
  const TOFEventSpacePoint tof = ev.GetTOFEvent()->GetTOFEventSpacePoint();
  ASSERT_EQ(tof.GetTOF0SpacePointArray().size(), 1u);
  EXPECT_EQ(tof.GetTOF0SpacePointArray()[0].GetGlobalPosX(), 1.25);
  EXPECT_EQ(tof.GetTOF0SpacePointArray()[0].GetGlobalPosY(), -2.5);
  EXPECT_EQ(tof.GetTOF0SpacePointArray()[0].GetGlobalPosZ(), 200.0);
  // The two tof1 points differ in every coordinate, so a swap of their order or a point read twice
  // would show: x is 3 in the first and 5 in the second.
  ASSERT_EQ(tof.GetTOF1SpacePointArray().size(), 2u);
  EXPECT_EQ(tof.GetTOF1SpacePointArray()[0].GetGlobalPosX(), 3);
  EXPECT_EQ(tof.GetTOF1SpacePointArray()[1].GetGlobalPosX(), 5);
  EXPECT_EQ(tof.GetTOF1SpacePointArray()[1].GetGlobalPosY(), 6);
  EXPECT_EQ(tof.GetTOF1SpacePointArray()[1].GetGlobalPosZ(), 8001);
  EXPECT_TRUE(tof.GetTOF2SpacePointArray().empty());

  const SciFiEvent* scifi = ev.GetSciFiEvent();
  ASSERT_NE(scifi, nullptr);
  ASSERT_EQ(scifi->clusters().size(), 1u);
  const SciFiCluster& cl = *scifi->clusters()[0];
  EXPECT_EQ(cl.tracker, 1);
  EXPECT_EQ(cl.station, 2);
  EXPECT_EQ(cl.plane, 0);
  EXPECT_EQ(cl.alpha, 0.5);
  expectVector(cl.position, 1.5, 2.5, 3.5);

  ASSERT_EQ(scifi->spacepoints().size(), 1u);
  EXPECT_EQ(scifi->spacepoints()[0]->tracker, 0);
  EXPECT_EQ(scifi->spacepoints()[0]->station, 4);
  expectVector(scifi->spacepoints()[0]->position, -1, -2, 14000);

  ASSERT_EQ(scifi->straightprtracks().size(), 1u);
  const SciFiStraightPRTrack& st = *scifi->straightprtracks()[0];
  EXPECT_EQ(st.tracker, 1);
  EXPECT_EQ(st.x0, 10.5);
  // 0.01 has no exact binary form, but equality still holds when the parser and the compiler round
  // the same decimal text to the same double.
  EXPECT_EQ(st.mx, 0.01);
  EXPECT_EQ(st.y0, -3.5);
  EXPECT_EQ(st.my, -0.02);

  ASSERT_EQ(scifi->helicalprtracks().size(), 1u);
  const SciFiHelicalPRTrack& h = *scifi->helicalprtracks()[0];
  EXPECT_EQ(h.tracker, 0);
  EXPECT_EQ(h.R, 120.5);
  EXPECT_EQ(h.dsdz, 0.25);
  EXPECT_EQ(h.line_sz_c, -7.5);
  EXPECT_EQ(h.circle_x0, 11.0);
  EXPECT_EQ(h.circle_y0, -12.0);
  expectVector(h.reference_position, 21, 22, 23);

  ASSERT_EQ(scifi->scifitracks().size(), 1u);
  // The two points of this track carry different tracker numbers, 1 and 0, while the track itself
  // has 1. So a point's tracker must come from the point's own field and not from the track around
  // it.
  const SciFiTrack& track = *scifi->scifitracks()[0];
  EXPECT_EQ(track.tracker, 1);
  ASSERT_EQ(track.track_points.size(), 2u);
  const SciFiTrackPoint& p0 = *track.track_points[0];
  EXPECT_EQ(p0.tracker, 1);
  EXPECT_EQ(p0.station, 5);
  EXPECT_EQ(p0.plane, 2);
  expectVector(p0.position, 31, 32, 33);
  expectVector(p0.momentum, 41, 42, 43);
  const SciFiTrackPoint& p1 = *track.track_points[1];
  EXPECT_EQ(p1.tracker, 0);
  EXPECT_EQ(p1.station, 1);
  EXPECT_EQ(p1.plane, 1);
  // NaN never equals itself, so EXPECT_EQ cannot be used here. The fixture spells these values as
  // the bare words NaN, Infinity and -Infinity, which standard JSON does not allow, so the parser
  // has to accept them as an extension.
  EXPECT_TRUE(std::isnan(p1.position.x()));
  EXPECT_EQ(p1.position.y(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(p1.position.z(), -std::numeric_limits<double>::infinity());
  // The y check accepts either zero, since -0.0 == 0.0; the signbit check after it proves that the
  // minus sign of the input survived. The exponent forms 1e-3 and 2e2 must arrive as 0.001 and
  // 200.
  expectVector(p1.momentum, 1e-3, 0.0, 200);
  EXPECT_TRUE(std::signbit(p1.momentum.y()));
}

// Absent, null and empty are three different inputs, and this test fixes which of them the record
// keeps apart.
TEST(JsonCppSpillConverter, NullAndAbsentForms) {
  // recon_events: absent or null gives no list; [] an empty one.
  EXPECT_EQ(convertText(R"({"run_number": 1, "spill_number": 2, "daq_event_type": ""})")
                ->GetSpill()
                ->GetReconEvents(),
            nullptr);
  EXPECT_EQ(convertText(spillWith("null"))->GetSpill()->GetReconEvents(), nullptr);
  const auto empty = convertText(spillWith("[]"));
  // Asserted first because the next line dereferences the list: an empty array must give a real
  // list of size 0, unlike the null pointer for "null" above.
  ASSERT_NE(empty->GetSpill()->GetReconEvents(), nullptr);
  EXPECT_TRUE(empty->GetSpill()->GetReconEvents()->empty());

  // Absent detector records are null; absent lists are empty.
  const auto data = convertText(spillWith(
      R"([{}, {"tof_event": {"tof_space_points": {}}, "sci_fi_event": {"tracks": [{"tracker": 1}]}}])"));
  // A reference into the record held by data, so it stays valid only as long as data does.
  const ReconEventPArray& events = *data->GetSpill()->GetReconEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->GetTOFEvent(), nullptr);
  EXPECT_EQ(events[0]->GetSciFiEvent(), nullptr);
  // An empty tof_space_points object is enough for three empty lists. Leaving the key itself out
  // of a tof_event is an error, which the table of wrong inputs covers.
  const TOFEventSpacePoint tof = events[1]->GetTOFEvent()->GetTOFEventSpacePoint();
  EXPECT_TRUE(tof.GetTOF0SpacePointArray().empty());
  EXPECT_TRUE(tof.GetTOF1SpacePointArray().empty());
  EXPECT_TRUE(tof.GetTOF2SpacePointArray().empty());
  const SciFiEvent& scifi = *events[1]->GetSciFiEvent();
  EXPECT_TRUE(scifi.clusters().empty());
  EXPECT_TRUE(scifi.spacepoints().empty());
  EXPECT_TRUE(scifi.straightprtracks().empty());
  EXPECT_TRUE(scifi.helicalprtracks().empty());
  // The track gives nothing but its tracker number, which is required; its missing track_points
  // become an empty list.
  ASSERT_EQ(scifi.scifitracks().size(), 1u);
  EXPECT_EQ(scifi.scifitracks()[0]->tracker, 1);
  EXPECT_TRUE(scifi.scifitracks()[0]->track_points.empty());
}

// What counts is the value and not the spelling: a number written with a fraction or an exponent
// is accepted when it is whole and fits a 32-bit int.
TEST(JsonCppSpillConverter, AcceptsIntegralNumbersWithinThe32BitRange) {
  // Both ends of the range are included. The lowest value is written as -2147483647 - 1 because
  // 2147483648 does not fit a 32-bit int, so negating that literal would not give an int
  // expression.
  const struct {
    const char* number;
    int expected;
  } cases[] = {
      {"3", 3},
      {"3.0", 3},
      {"1e2", 100},
      {"-0.0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483647.0", 2147483647},
  };
  for (const auto& c : cases) {
    // The number is pasted as text so that its spelling reaches the parser unchanged: "1e2" ends
    // the document as "run_number": 1e2} and must read back as 100.
    const auto data =
        convertText(std::string(R"({"daq_event_type": "x", "spill_number": 0, "run_number": )") +
                    c.number + "}");
    EXPECT_EQ(data->GetSpill()->GetRunNumber(), c.expected) << c.number;
  }
}

// Pins the complete error text, so a change of wording in the converter has to be matched here. A
// message is the path to the faulty field, a colon and the fault. Members are joined by dots and
// list entries use zero-based indexes.
TEST(JsonCppSpillConverter, WrongInputNamesThePathAndTheFault) {
  // Left open after a comma: each case that uses it adds the recon_events member and the closing
  // brace.
  const std::string head = R"({"run_number": 1, "spill_number": 2, "daq_event_type": "x", )";
  const std::string point =
      R"({"tracker": 0, "station": 1, "plane": 0, "position": {"x": 0, "y": 0, "z": 0},
                                 "momentum": {"x": 0, "y": 0, "z": 0}})";
  // Differs from the good point in one value, momentum.x, which is the string "1" instead of a
  // number.
  const std::string badPoint =
      R"({"tracker": 0, "station": 1, "plane": 0, "position": {"x": 0, "y": 0, "z": 0},
                                    "momentum": {"x": "1", "y": 0, "z": 0}})";
  // Three good points come before the bad one, so the fault sits at track_points[3]. Placed after
  // {} and null in the event list, the whole path starts with recon_events[2], which shows that
  // null entries count in the index.
  const std::string deepTrack = R"({"sci_fi_event": {"tracks": [{"tracker": 0, "track_points": [)" +
                                point + "," + point + "," + point + "," + badPoint + "]}]}}";
  // Leaves two objects open, the event and its tof_event, so a case closes its own value, then
  // adds }} for these two and ]} for the list and the spill.
  const std::string tof = R"({"tof_event": {"tof_space_points": )";
  // Leaves just the event open, so one brace fewer is needed after the value than with tof.
  const std::string scifi = R"({"sci_fi_event": )";
  // A missing key reads "missing (expected ...)", a wrong type "expected ..., got ...", and "or
  // null" appears where null is allowed. Numbers that are not whole or out of range are quoted by
  // value: -2147483649 is one below the lowest int, and 1e10 is printed as 1e+10. In the case with
  // plane 1.5 the position is an empty object as well, yet plane is the fault expected, so the
  // order in which fields are checked matters.
  const struct {
    std::string document;
    std::string message;
  } cases[] = {
      // The document itself.
      {"[]", "document root: expected an object, got an array"},
      {"null", "document root: expected an object, got null"},
      {R"("spill")", "document root: expected an object, got a string"},
      // Spill numbers and type.
      {R"({"spill_number": 2, "daq_event_type": "x"})",
       "run_number: missing (expected an integer)"},
      {R"({"run_number": "1", "spill_number": 2, "daq_event_type": "x"})",
       "run_number: expected an integer, got a string"},
      {R"({"run_number": true, "spill_number": 2, "daq_event_type": "x"})",
       "run_number: expected an integer, got a boolean"},
      {R"({"run_number": 2.5, "spill_number": 2, "daq_event_type": "x"})",
       "run_number: expected an integer, got 2.5"},
      {R"({"run_number": NaN, "spill_number": 2, "daq_event_type": "x"})",
       "run_number: expected an integer, got NaN"},
      {R"({"run_number": -Infinity, "spill_number": 2, "daq_event_type": "x"})",
       "run_number: expected an integer, got -Infinity"},
      {R"({"run_number": 1, "spill_number": 3000000000, "daq_event_type": "x"})",
       "spill_number: expected an integer in the 32-bit range, got 3000000000"},
      {R"({"run_number": 1, "spill_number": -2147483649, "daq_event_type": "x"})",
       "spill_number: expected an integer in the 32-bit range, got -2147483649"},
      {R"({"run_number": 1, "spill_number": 18446744073709551615, "daq_event_type": "x"})",
       "spill_number: expected an integer in the 32-bit range, got 18446744073709551615"},
      {R"({"run_number": 1, "spill_number": 1e10, "daq_event_type": "x"})",
       "spill_number: expected an integer in the 32-bit range, got 1e+10"},
      {R"({"run_number": 1, "spill_number": 2})", "daq_event_type: missing (expected a string)"},
      {R"({"run_number": 1, "spill_number": 2, "daq_event_type": 5})",
       "daq_event_type: expected a string, got a number"},
      {R"({"run_number": 1, "spill_number": 2, "daq_event_type": null})",
       "daq_event_type: expected a string, got null"},
      // Event list and detector records.
      {head + R"("recon_events": {}})", "recon_events: expected an array or null, got an object"},
      {head + R"("recon_events": [null, 3]})",
       "recon_events[1]: expected an object or null, got a number"},
      {head + R"("recon_events": [{"tof_event": []}]})",
       "recon_events[0].tof_event: expected an object or null, got an array"},
      {head + R"("recon_events": [{"sci_fi_event": "none"}]})",
       "recon_events[0].sci_fi_event: expected an object or null, got a string"},
      // TOF.
      {head + R"("recon_events": [{"tof_event": {}}]})",
       "recon_events[0].tof_event.tof_space_points: missing (expected an object)"},
      {head + R"("recon_events": [)" + tof + "null}}]}",
       "recon_events[0].tof_event.tof_space_points: expected an object, got null"},
      {head + R"("recon_events": [)" + tof + R"({"tof1": {}}}}]})",
       "recon_events[0].tof_event.tof_space_points.tof1: expected an array, got an object"},
      {head + R"("recon_events": [)" + tof + R"({"tof0": null}}}]})",
       "recon_events[0].tof_event.tof_space_points.tof0: expected an array, got null"},
      {head + R"("recon_events": [)" + tof + R"({"tof2": [null]}}}]})",
       "recon_events[0].tof_event.tof_space_points.tof2[0]: expected an object, got null"},
      {head + R"("recon_events": [{}, )" + tof +
           R"({"tof2": [{"global_pos_x": 1, "global_pos_y": 2, "global_pos_z": 3},
                        {"global_pos_x": 1, "global_pos_y": "2", "global_pos_z": 3}]}}}]})",
       "recon_events[1].tof_event.tof_space_points.tof2[1].global_pos_y: expected a number, got a "
       "string"},
      {head + R"("recon_events": [)" + tof +
           R"({"tof0": [{"global_pos_x": 1, "global_pos_y": 2}]}}}]})",
       "recon_events[0].tof_event.tof_space_points.tof0[0].global_pos_z: missing (expected a "
       "number)"},
      // SciFi.
      {head + R"("recon_events": [)" + scifi + R"({"clusters": null}}]})",
       "recon_events[0].sci_fi_event.clusters: expected an array, got null"},
      {head + R"("recon_events": [)" + scifi + R"({"space_points": {"0": {}}}}]})",
       "recon_events[0].sci_fi_event.space_points: expected an array, got an object"},
      {head + R"("recon_events": [)" + scifi +
           R"({"clusters": [{"tracker": 0, "station": 1, "plane": 1.5, "alpha": 0, "position": {}}]}}]})",
       "recon_events[0].sci_fi_event.clusters[0].plane: expected an integer, got 1.5"},
      {head + R"("recon_events": [)" + scifi +
           R"({"clusters": [{"tracker": 0, "station": 1, "plane": 1, "alpha": 0}]}}]})",
       "recon_events[0].sci_fi_event.clusters[0].position: missing (expected an object)"},
      {head + R"("recon_events": [)" + scifi +
           R"({"clusters": [{"tracker": 0, "station": 1, "plane": 1, "alpha": 0, "position": [0, 0, 0]}]}}]})",
       "recon_events[0].sci_fi_event.clusters[0].position: expected an object, got an array"},
      {head + R"("recon_events": [)" + scifi +
           R"({"space_points": [{"tracker": 0, "station": "1", "position": {"x": 0, "y": 0, "z": 0}}]}}]})",
       "recon_events[0].sci_fi_event.space_points[0].station: expected an integer, got a string"},
      {head + R"("recon_events": [)" + scifi +
           R"({"straight_pr_tracks": [{"tracker": 1, "x0": 0, "mx": 0, "y0": 0}]}}]})",
       "recon_events[0].sci_fi_event.straight_pr_tracks[0].my: missing (expected a number)"},
      {head + R"("recon_events": [)" + scifi +
           R"({"helical_pr_tracks": [{"tracker": 1, "R": 1, "dsdz": 0, "line_sz_c": 0, "circle_x0": 0,
               "circle_y0": 0, "reference_position": {"x": 0, "y": 0, "z": null}}]}}]})",
       "recon_events[0].sci_fi_event.helical_pr_tracks[0].reference_position.z: expected a number, "
       "got null"},
      {head + R"("recon_events": [)" + scifi + R"({"tracks": [{"track_points": []}]}}]})",
       "recon_events[0].sci_fi_event.tracks[0].tracker: missing (expected an integer)"},
      {head + R"("recon_events": [)" + scifi +
           R"({"tracks": [{"tracker": 0, "track_points": {}}]}}]})",
       "recon_events[0].sci_fi_event.tracks[0].track_points: expected an array, got an object"},
      {head + R"("recon_events": [{}, null, )" + deepTrack + "]}",
       "recon_events[2].sci_fi_event.tracks[0].track_points[3].momentum.x: expected a number, got "
       "a string"},
  };
  for (const auto& c : cases) {
    // The failure inside the try block is recorded without throwing, so an accepted document is
    // reported and the loop goes on with the next case. An exception of an unrelated type is not
    // caught here and ends the test.
    try {
      convertText(c.document);
      ADD_FAILURE() << "accepted: " << c.document;
    } catch (const Exceptions::Exception& ex) {
      // The document is added to the output because the cases have no names; without it a mismatch
      // could not be traced to its row.
      EXPECT_EQ(ex.GetMessage(), c.message) << c.document;
      // Also tells a converter error from one raised elsewhere with the same exception type, for
      // example while the text is parsed.
      EXPECT_EQ(ex.GetLocation(), "JsonCppSpillConverter::_convert");
      EXPECT_EQ(ex.GetErrorLevel(), Exceptions::recoverable);
      // what() joins message and location with " at ", as in "run_number: missing (expected an
      // integer) at JsonCppSpillConverter::_convert".
      EXPECT_EQ(std::string(ex.what()), c.message + " at JsonCppSpillConverter::_convert");
    }
  }
}

// One const converter serves the whole test, so anything left behind by a failed call would show
// in the later ones.
TEST(JsonCppSpillConverter, NullInputNamesTheConverterAndFailuresLeaveItUsable) {
  const JsonCppSpillConverter converter;
  // The first pass calls convert, the second the call operator; both must refuse null in the same
  // way.
  for (int viaCall = 0; viaCall < 2; ++viaCall) {
    try {
      const std::unique_ptr<Data> data(viaCall ? converter(nullptr) : converter.convert(nullptr));
      ADD_FAILURE() << "null input accepted";
    } catch (const NullInputException& ex) {
      // This name has no "Spill" in it, unlike the location given for faults in a document, so the
      // two strings must not be merged.
      EXPECT_EQ(ex.componentName, "JsonCppConverter");
      EXPECT_NE(std::string(ex.what()).find("JsonCppConverter"), std::string::npos);
    }
  }
  // The fault is in the second event, after a valid first one, so the conversion fails partway
  // through the list.
  const Json::Value bad = JsonWrapper::StringToJson(spillWith("[{}, 1]"));
  EXPECT_THROW(converter.convert(&bad), Exceptions::Exception);
  const Json::Value good = JsonWrapper::StringToJson(spillWith("[{}]"));
  const std::unique_ptr<Data> first(converter.convert(&good));
  const std::unique_ptr<Data> second(converter.convert(&good));
  // Both records are alive at this point, so equal addresses could only mean a shared spill; every
  // call has to build its own.
  ASSERT_NE(first->GetSpill(), second->GetSpill());
  EXPECT_EQ(second->GetSpill()->GetReconEvents()->size(), 1u);
}

// The shipped sample stream must stay readable by the converter.
TEST(JsonCppSpillConverter, ReadsEveryLineOfTheSampleStream) {
  // TAVO_SOURCE_DIR must be a string literal supplied by the build, as it is joined to the path at
  // compile time. The file is therefore found whatever the working directory is.
  std::ifstream in(TAVO_SOURCE_DIR "/data/sample_spills.jsonl");
  ASSERT_TRUE(in) << "cannot open data/sample_spills.jsonl";
  const JsonCppSpillConverter converter;
  std::string line;
  int lineNumber = 0;
  int spills = 0;
  int physicsSpills = 0;
  int trackPoints = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so the number in a failure message matches the line
    // in the file.
    ++lineNumber;
    // getline removes the newline but can leave a carriage return, so a line holding just "\r"
    // counts as blank too.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Lasts for one pass of the loop and adds the line number to each failure reported within it.
    SCOPED_TRACE("line " + std::to_string(lineNumber));
    const Json::Value value = JsonWrapper::StringToJson(line);
    const std::unique_ptr<Data> data(converter.convert(&value));
    const Spill* spill = data->GetSpill();
    ASSERT_NE(spill, nullptr);
    ++spills;
    // Other spill types need only convert; their event list is not looked at.
    if (spill->GetDaqEventType() != "physics_event") continue;
    ++physicsSpills;
    // A physics spill must have a list, though it may be empty or hold null events, which the loop
    // skips.
    ASSERT_NE(spill->GetReconEvents(), nullptr);
    for (const auto& ev : *spill->GetReconEvents()) {
      if (!ev || !ev->GetSciFiEvent()) continue;
      for (const auto& track : ev->GetSciFiEvent()->scifitracks()) {
        for (const auto& p : track->track_points) {
          // This is a property of the sample and not a rule of the converter: the full fixture
          // above has a point whose tracker differs from its track's, and it converts.
          EXPECT_EQ(p->tracker, track->tracker);
          EXPECT_GE(p->station, 1);
          EXPECT_LE(p->station, 5);
          ++trackPoints;
        }
      }
    }
  }
  EXPECT_GT(spills, physicsSpills);  // the sample holds a non-physics spill too
  EXPECT_GT(physicsSpills, 0);
  // Without a count above zero, the checks inside the nested loops could pass by never having run.
  EXPECT_GT(trackPoints, 0);
}
