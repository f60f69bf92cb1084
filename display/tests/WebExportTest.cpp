// The web display's converters: event data JSON, OBJ outlines, event file names.
#include <json/json.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/EventFileName.h"
#include "display/HepRepReader.h"
#include "display/JsonText.h"
#include "display/ObjGeometryWriter.h"
#include "display/PhoenixEventWriter.h"

namespace {

using Display::EventFileName;
using Display::HepRepReader;
using Display::ObjGeometryWriter;
using Display::PhoenixEventWriter;

// Outlines with a NaN corner, tracks and hits with non-finite coordinates, a primitive
// without points, attribute values that are numbers, text, and one named like a drawing key, a
// point value set again below its primitive.
const char* const document = R"(<?xml version="1.0"?>
<heprep:heprep xmlns:heprep="http://www.slac.stanford.edu/~perl/heprep/">
 <heprep:type name="Detector"><heprep:instance>
  <heprep:attvalue name="DrawAs" value="Line"/><heprep:attvalue name="LineColor" value="102,153,255"/>
  <heprep:primitive><heprep:point x="0" y="0" z="0"/><heprep:point x="1" y="0" z="0"/>
   <heprep:point x="nan" y="0" z="0"/><heprep:point x="1" y="1" z="0"/><heprep:point x="2" y="1" z="0"/>
  </heprep:primitive></heprep:instance></heprep:type>
 <heprep:type name="Event"><heprep:instance>
  <heprep:type name="Tracks"><heprep:instance>
   <heprep:attvalue name="DrawAs" value="Line"/><heprep:attvalue name="LineColor" value="255,0,0"/>
   <heprep:primitive><heprep:attvalue name="Px" value="1.5"/>
    <heprep:attvalue name="label" value="a &quot;b&quot;&#9;c"/><heprep:attvalue name="pos" value="x"/>
    <heprep:point x="0" y="0" z="0"/><heprep:point x="1e8" y="2" z="-3.25"/></heprep:primitive>
   <heprep:primitive><heprep:point x="0" y="0" z="0"/><heprep:point x="inf" y="0" z="0"/></heprep:primitive>
   <heprep:primitive></heprep:primitive>
  </heprep:instance></heprep:type>
  <heprep:type name="Hits"><heprep:instance>
   <heprep:attvalue name="DrawAs" value="Point"/><heprep:attvalue name="MarkColor" value="0,255,255"/>
   <heprep:primitive><heprep:attvalue name="Pz" value="5673390"/><heprep:attvalue name="Py" value="-nan"/>
    <heprep:point x="1" y="2" z="3"><heprep:attvalue name="Pz" value="7"/></heprep:point>
    <heprep:point x="nan" y="0" z="0"/><heprep:point x="0" y="0" z="-2e9"/></heprep:primitive>
  </heprep:instance></heprep:type>
 </heprep:instance></heprep:type>
</heprep:heprep>
)";

// Reads JSON in jsoncpp's strict mode, where comments, NaN or Infinity tokens, trailing text and
// repeated keys are errors. The parse is therefore itself a check of the writer's text, before a
// test looks at a single value.
Json::Value parseStrict(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // A non-fatal EXPECT is needed here: googletest's ASSERT macros return without a value, which
  // does not compile in a function that returns one. After a failed parse the caller goes on with
  // whatever was read.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << errors << "\n"
      << text;
  return value;
}

TEST(PhoenixEventWriter, WritesTracksAndHitsAndSkipsWhatJsonCannotHold) {
  const Display::Scene scene = HepRepReader::Parse(document, "fixture.heprep");
  std::string text;
  // The outcome is reported twice, in the JSON text and in the returned counts, and the checks
  // below hold the two against each other.
  const auto counts = PhoenixEventWriter::AppendEvent(scene, {4021, 7, 3}, text);
  const Json::Value event = parseStrict(text);

  EXPECT_EQ(event["run number"].asInt(), 4021);
  EXPECT_EQ(event["spill number"].asInt(), 7);
  EXPECT_EQ(event["event number"].asInt(), 3);
  // The track through infinity, the hit with NaN, the hit beyond kMaxCoordinate.
  EXPECT_EQ(event["skipped"].asInt(), 3);
  EXPECT_EQ(counts.skipped, 3u);
  // No detector collection, no collection without primitives, no empty primitive.
  EXPECT_EQ(event["Tracks"].getMemberNames(), std::vector<std::string>{"Event/Tracks"});
  EXPECT_EQ(event["Hits"].getMemberNames(), std::vector<std::string>{"Event/Hits"});

  const Json::Value& tracks = event["Tracks"]["Event/Tracks"];
  // One of the collection's three primitives is left. The track through infinity is dropped and
  // counted in "skipped"; the primitive without points is dropped without being counted, which is
  // why "skipped" above is 3 and not 4.
  ASSERT_EQ(tracks.size(), 1u);
  const Json::Value& track = tracks[0];
  EXPECT_EQ(track["color"].asString(), "0xff0000");
  ASSERT_EQ(track["pos"].size(), 2u);
  // 1e8 is large but still accepted, while the hit at z = -2e9 is not: the limit on coordinates
  // lies between the two.
  EXPECT_EQ(track["pos"][1][0].asDouble(), 1e8);
  EXPECT_EQ(track["pos"][1][2].asDouble(), -3.25);
  // HepRep attribute values are all text, so a numeric type here shows that "1.5" was written
  // without quotes.
  EXPECT_TRUE(track["Px"].isDouble());
  EXPECT_EQ(track["Px"].asDouble(), 1.5);
  // The value passes two codings: the XML reader turns &quot; and &#9; into a quote and a tab, and
  // the JSON writer has to escape both again for this parse to give them back.
  EXPECT_EQ(track["label"].asString(), "a \"b\"\tc");
  // The angle comes from y = 2 and x = 1e8 of the track's second point, about 2e-8 rad. The track
  // starts at the origin, so no offset enters.
  EXPECT_DOUBLE_EQ(track["phi"].asDouble(), std::atan2(2.0, 1e8));  // for the display's cuts
  // An attribute cannot take the place of the drawing keys.
  EXPECT_EQ(track["HepRep pos"].asString(), "x");

  const Json::Value& hits = event["Hits"]["Event/Hits"];
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["type"].asString(), "Point");
  // Points take their colour from MarkColor, lines from LineColor. The zero red of "0,255,255"
  // must keep both its digits, else the text would be shorter than six digits.
  EXPECT_EQ(hits[0]["color"].asString(), "0x00ffff");
  // A hit's "pos" is one flat triple, not a list of triples as for a track. Comparing Json values
  // also compares their types, so the coordinates must be written as the integers 1, 2, 3 and not
  // as 1.0, 2.0, 3.0.
  EXPECT_EQ(hits[0]["pos"], parseStrict("[1,2,3]"));
  // The point's own value wins over its primitive's, under one key (the strict parse above
  // refuses a key written twice).
  EXPECT_EQ(hits[0]["Pz"].asDouble(), 7.0);
  EXPECT_EQ(hits[0]["Py"].asString(), "-nan");  // text that is no JSON number stays text

  // This has to be an ASSERT, because indexing a std::vector past its end below would be undefined
  // behaviour and not just a failed check.
  ASSERT_EQ(counts.collections.size(), 2u);
  EXPECT_EQ(counts.collections[0].type, "Tracks");
  EXPECT_EQ(counts.collections[0].objects, 1u);
  EXPECT_EQ(counts.collections[1].collection, "Event/Hits");
}

TEST(JsonText, ValuesAreNumbersOnlyWhenJsonReadsThemAsFiniteNumbers) {
  // Each pair is an attribute's text and the JSON expected for it: unchanged when it is a number,
  // quoted when not. Forms such as "01", ".5", "+1", "0x10" and "nan" are ones that strtod accepts
  // but JSON's grammar does not; "1e999" fits the grammar but overflows a double.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.5", "1.5"},       {"-0", "-0"},       {"5673390", "5673390"}, {"2e-3", "2e-3"},
      {"01", "\"01\""},     {"1.", "\"1.\""},   {".5", "\".5\""},       {"1e999", "\"1e999\""},
      {"nan", "\"nan\""},   {"inf", "\"inf\""}, {" 1", "\" 1\""},       {"", "\"\""},
      {"0x10", "\"0x10\""}, {"+1", "\"+1\""},
  };
  for (const auto& [text, json] : cases) {
    std::string out;
    Display::JsonText::appendValue(out, text);
    EXPECT_EQ(out, json) << text;
  }
  std::string out;
  // The explicit length 10 counts bytes: q, quote, b, backslash, n, newline, 0x01, 0x7f and the
  // two bytes of one UTF-8 character. The backslash before the letter n must come out as two
  // backslashes, distinct from the real newline's escape. 0x7f and the UTF-8 bytes need no escape
  // in JSON and pass unchanged.
  Display::JsonText::appendString(out, std::string("q\"b\\n\n\x01\x7f\xc3\xa9", 10));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0001\x7f\xc3\xa9\"");
  out.clear();
  // The sum is 0.30000000000000004, not 0.3, so a writer that rounds to fewer digits fails the
  // comparison below.
  Display::JsonText::appendNumber(out, 0.1 + 0.2);
  EXPECT_EQ(std::stod(out), 0.1 + 0.2);  // shortest digits that read back the same
}

TEST(EventFileName, ReadsRunSpillAndEventOnlyFromTheExactForm) {
  // A name with no value beside it must be refused. The accepted ones show that leading
  // directories are ignored and that a run may be negative; the refused ones include an empty
  // number (1__3) and twenty nines, which overflow even 64 bits.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"OSKEEvent_4021_2_0.heprep", "run 4021 spill 2 event 0"},
      {"/a/b/OSKEEvent_-1_20_300.heprep", "run -1 spill 20 event 300"},
      {"OSKEEvent_1_2.heprep", std::nullopt},
      {"OSKEEvent_1_2_3_4.heprep", std::nullopt},
      {"OSKEEvent_1__3.heprep", std::nullopt},
      {"OSKEEvent_a_2_3.heprep", std::nullopt},
      {"OSKEEvent_1_2_3.heprep.gz", std::nullopt},
      {"OSKEEvent_1_2_3.svg", std::nullopt},
      {"xOSKEEvent_1_2_3.heprep", std::nullopt},
      {"OSKEEvent_99999999999999999999_1_1.heprep", std::nullopt},
  };
  for (const auto& [name, key] : cases) {
    const auto numbers = EventFileName::Parse(name);
    // Both branches of the conditional need one type, hence the spelled-out optional. Comparing
    // optionals covers acceptance and refusal in one check, and key() is called only when there
    // are numbers.
    EXPECT_EQ(numbers ? std::optional<std::string>(numbers->key()) : std::nullopt, key) << name;
  }
}

TEST(ObjGeometryWriter, SegmentsJoinNeighbouringFinitePoints) {
  const Display::Scene scene = HepRepReader::Parse(document, "fixture.heprep");
  Display::Bounds bounds;
  // With true, only collections marked as detector become parts, so the tracks of the same scene
  // stay out; the call with false further down lets them in.
  const auto parts = ObjGeometryWriter::Parts(scene, true, bounds);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "Detector");
  EXPECT_EQ(PhoenixEventWriter::ColourText(parts[0].colour), "0x6699ff");
  EXPECT_EQ(parts[0].segments, 2u);  // the NaN corner breaks the outline in two
  // Five points give four neighbouring pairs, and the two pairs that touch the NaN corner are
  // dropped. OBJ numbers vertices from 1 through the whole text, so the second segment refers to 3
  // and 4, and the NaN corner uses up no number.
  EXPECT_EQ(parts[0].obj, "o Detector\nv 0 0 0\nv 1 0 0\nl 1 2\nv 1 1 0\nv 2 1 0\nl 3 4\n");
  EXPECT_FALSE(bounds.empty);
  EXPECT_EQ(bounds.lo, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(bounds.hi, (std::array<double, 3>{2, 1, 0}));

  // A detector-geometry file is all outlines: its line collections all become parts.
  Display::Bounds all;
  const auto everything = ObjGeometryWriter::Parts(scene, false, all);
  // The hits add no third part, since they are drawn as points and have no outline.
  ASSERT_EQ(everything.size(), 2u);
  EXPECT_EQ(everything[1].name, "Event/Tracks");
  EXPECT_EQ(everything[1].segments, 1u);  // the track through infinity has none
}

// Volumes as other writers draw them: a square Polygon, a triangular Prism, a Cylinder along z
// with two radii, and one of each that cannot be drawn.
Display::Scene shapes(bool detector) {
  using Display::DrawAs;
  const auto primitive = [](DrawAs drawAs, std::vector<Display::Point> points, double r1 = 0,
                            double r2 = 0) {
    Display::Primitive p;
    p.points = std::move(points);
    p.style.drawAs = drawAs;
    p.style.radius1 = r1;
    p.style.radius2 = r2;
    p.style.lineColour = {10, 20, 30};
    return p;
  };
  Display::Collection c;
  c.path = c.name = "Volumes";
  c.detector = detector;
  c.hiddenCount = 3;
  c.attdefs.push_back({"Energy", "", "Physics", "MeV"});
  // The order matters to the tests: they address these by index, expect edges from the first three
  // and none from the last two, and look for the Energy value on the first.
  c.primitives = {
      primitive(DrawAs::Polygon, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
      primitive(DrawAs::Prism, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5}}),
      primitive(DrawAs::Cylinder, {{0, 0, -10}, {0, 0, 10}}, 2, 3),
      primitive(DrawAs::Polygon, {{0, 0, 0}, {NAN, 0, 0}, {1, 1, 0}}),
      primitive(DrawAs::Cylinder, {{0, 0, -10}, {0, 0, 10}}, INFINITY, 3),
  };
  c.primitives[0].attributes.push_back({"Energy", "1.5"});
  Display::Scene scene;
  scene.collections.push_back(std::move(c));
  return scene;
}

TEST(ObjGeometryWriter, OutlinesPolygonsPrismsAndCylinders) {
  const Display::Scene scene = shapes(true);
  const auto& primitives = scene.collections[0].primitives;
  // The square has 4 edges with its closing one, and the prism 3 + 3 around its ends and 3 between
  // them. The cylinder has 48 for each end circle and 4 side lines, 100 in all. A polygon with a
  // NaN corner gives no edges at all, unlike a Line, which keeps its finite stretches.
  const std::vector<std::size_t> edges{4, 9, 2 * 48 + 4, 0, 0};
  for (std::size_t i = 0; i < primitives.size(); ++i) {
    EXPECT_EQ(ObjGeometryWriter::Outline(primitives[i]).size(), edges[i]) << i;
  }
  // The cylinder's end circles lie at its radii around its axis, and its side lines join them.
  for (const auto& s : ObjGeometryWriter::Outline(primitives[2])) {
    for (const auto& p : {s.a, s.b}) {
      // radius1 belongs to the first axis point, z = -10, and radius2 to the second. The distance
      // gets a tolerance because the circle points are computed; z is carried over unchanged, so
      // it must match exactly.
      EXPECT_NEAR(std::hypot(p[0], p[1]), p[2] < 0 ? 2 : 3, 1e-9);
      EXPECT_EQ(std::fabs(p[2]), 10);
    }
  }
  Display::Bounds bounds;
  const auto parts = ObjGeometryWriter::Parts(scene, true, bounds);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].segments, 4u + 9u + 100u);
  EXPECT_EQ(PhoenixEventWriter::ColourText(parts[0].colour), "0x0a141e");
  // The larger radius, 3, sets x and y and the axis ends set z. The cylinder with the infinite
  // radius must not widen the box.
  EXPECT_EQ(bounds.lo, (std::array<double, 3>{-3, -3, -10}));
  EXPECT_EQ(bounds.hi, (std::array<double, 3>{3, 3, 10}));

  // Geometry is no event data.
  std::string text;
  PhoenixEventWriter::AppendEvent(scene, *EventFileName::Parse("OSKEEvent_1_2_3.heprep"), text);
  const Json::Value event = parseStrict(text);
  EXPECT_TRUE(event["Tracks"].empty() && event["Hits"].empty()) << text;
  // The collection has a hiddenCount of 3, but hidden detector primitives are not counted for the
  // event.
  EXPECT_EQ(event["hidden"].asInt(), 0);
}

TEST(PhoenixEventWriter, EventShapesAreOutlinesWithTheirUnitsAndHiddenCount) {
  std::string text;
  const auto counts = PhoenixEventWriter::AppendEvent(
      shapes(false), *EventFileName::Parse("OSKEEvent_1_2_3.heprep"), text);
  const Json::Value event = parseStrict(text);
  const Json::Value& objects = event["Tracks"]["Volumes"];
  ASSERT_EQ(objects.size(), 3u) << text;
  for (Json::ArrayIndex i = 0; i < objects.size(); ++i) {
    // "segments" means that "pos" lists end points in pairs, one pair for each edge, rather than
    // one connected line; an odd number of points would leave an edge without its end.
    EXPECT_EQ(objects[i]["lines"].asString(), "segments");
    EXPECT_EQ(objects[i]["pos"].size() % 2, 0u);
  }
  // Four edges with two ends each: a corner shared by two edges is written twice.
  EXPECT_EQ(objects[0]["pos"].size(), 8u);
  EXPECT_EQ(objects[0]["Energy"].asDouble(), 1.5);
  // The polygon with the NaN corner and the cylinder with the infinite radius.
  EXPECT_EQ(counts.skipped, 2u);
  EXPECT_EQ(event["hidden"].asInt(), 3);
  EXPECT_EQ(event["units"]["Volumes"]["Energy"].asString(), "MeV");
}

}  // namespace
