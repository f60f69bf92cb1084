/*
 * Runs the event exporter end to end and checks what it leaves behind: the event file, both output
 * streams, the exception and the leftovers in the scratch directory. A typical test takes an event
 * from unfilledEvent, fills in what it needs, passes it to runExport and reads the written
 * document back as a tree or an outline; the joining tests call Concatenate directly on small
 * files. Environment variables and the working directory are process-wide, so a sandbox must exist
 * before a test overrides a variable it sets, and must outlive the reading of its files. Expected
 * helix coordinates follow from the fixture geometry, above all the upstream tracker's length.
 */
#include "event-viewer/EVHepRepExporter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "EVTestSupport.h"
#include "event-viewer/EVEvent.h"
#include "event-viewer/EVGeometryCache.h"
#include "event-viewer/HepRepXMLWriter.h"
#include "event-viewer/ShippedGeometry.h"
#include "framework/Exception.h"

namespace {

using EventViewer::EVEvent;
using EventViewer::EVExportOptions;
using EventViewer::EVGeometryCache;
using EventViewer::EVHepRepExporter;
using evtest::ExportSandbox;
using evtest::ScopedEnv;
using evtest::XmlNode;
using TAVO::ThreeVector;
namespace fs = std::filesystem;

// Marks a value that was not filled in. It has six significant digits, so it is written as
// 5.67339e+06 and reads back as exactly the same double, which lets the tests compare it after a
// round trip through text.
constexpr double kUnset = 5673390.0;
// Differs from every number, the unset mark included, so a point with this z is drawn. Every
// ordering test with it is false, so a helix starting here gets no samples.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The default numbers are the ones in sandbox.output(7, 12, 3), which most callers read
// afterwards; change both together.
EVEvent unfilledEvent(int run = 7, int spill = 12, int event = 3) {
  EVEvent e;
  e.Reset();
  e.runNumber = run;
  e.spillNumber = spill;
  e.eventNumber = event;
  return e;
}

// Helix with a constant phase: every sample sits at (R + h0, h1) in the tracker frame.
void setFlatHelix(std::vector<double>& h, double R, double h0, double h1, double h7) {
  // The third and fourth zeros are the slope and offset of the phase (h3 * z + h4) / R, so the
  // cosine is 1 and the sine 0 at any z. With R = 2, h0 = 1, h1 = 2 the samples lie at x = 3, y =
  // 2, and just z varies, starting one step beyond h7.
  h = {h0, h1, R, 0.0, 0.0, kUnset, kUnset, h7};
}

// What one export did, as seen from outside. The texts are complete, so comparing err with an
// empty string proves that no warning was printed.
struct ExportRun {
  std::string out;
  std::string err;
  bool threw = false;
  std::string what;  // of the exception, when one was thrown
};

// Turns an exception into data instead of letting it end the test, because many failures must be
// checked together with the messages and files they leave. Callers that expect success have to
// look at `threw` themselves, or at a file that a failed export would not have written.
ExportRun runExport(const EVEvent& event, int display, EVExportOptions options = {}) {
  ExportRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    // Built inside the try, so a failure in the constructor and one in Export are recorded alike.
    EVHepRepExporter exporter(event, options);
    exporter.Export(display);
  } catch (const std::exception& e) {
    run.threw = true;
    run.what = e.what();
  }
  // Fetched after the catch so that the captures also end when the export threw. GoogleTest allows
  // one capture per stream at a time, and one left open would abort the next runExport.
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// Searches depth first, a node before its children, and returns the first match or null. The
// pointer leads into the tree that was passed in, so the parsed document must stay alive as long
// as the result is used.
const XmlNode* findType(const XmlNode& node, const std::string& name) {
  if (node.name == "type" && node.attribute("name") == name) return &node;
  for (const XmlNode& c : node.children)
    if (const XmlNode* found = findType(c, name)) return found;
  return nullptr;
}

// Appends the points below the node in document order, at whatever depth they sit, so a parent
// type also yields the points of its subtypes. strtod understands "nan", which keeps a NaN
// coordinate recognisable.
void collectPoints(const XmlNode& node, std::vector<std::array<double, 3>>& points) {
  if (node.name == "point")
    points.push_back({std::strtod(node.attribute("x").c_str(), nullptr),
                      std::strtod(node.attribute("y").c_str(), nullptr),
                      std::strtod(node.attribute("z").c_str(), nullptr)});
  for (const XmlNode& c : node.children) collectPoints(c, points);
}

// The points written into the helical-track type of the given name.
std::vector<std::array<double, 3>> helixPoints(const std::string& file,
                                               const std::string& typeName) {
  // The tree is local, so the coordinates are copied out before it goes. A type that is absent and
  // a type without points both give an empty list; tests that care about the difference call
  // findType themselves.
  const XmlNode doc = evtest::parseXml(evtest::readFile(file));
  const XmlNode* type = findType(doc, typeName);
  std::vector<std::array<double, 3>> points;
  if (type) collectPoints(*type, points);
  return points;
}

// Builds one line of an expected outline, two blanks per level: at(2, "primitive") is four blanks,
// the word and a newline. Expected trees are sums of such lines, so a wrong level shows up as a
// text difference.
std::string at(int level, const std::string& text) {
  return std::string(2 * level, ' ') + text + "\n";
}

// The outline of the detector document that ExportSandbox provides.
const std::string kDetector = at(0, "type Detector") + at(1, "instance") + at(2, "DrawAs=Prism");

// Expected outline of one station: three definitions, three momentum values, then the point. An
// empty `point` stands for a station whose position is unset: its momentum is still listed, but
// there is no primitive at all.
std::string trackPointInstance(int level, const std::string& px, const std::string& py,
                               const std::string& pz, const std::string& point) {
  std::string s = at(level, "instance") + at(level + 1, "def Px") + at(level + 1, "def Py") +
                  at(level + 1, "def Pz") + at(level + 1, "Px=" + px) + at(level + 1, "Py=" + py) +
                  at(level + 1, "Pz=" + pz);
  if (!point.empty()) s += at(level + 1, "primitive") + at(level + 2, "point " + point);
  return s;
}

// The six definitions appear in an instance even when a plane has no value for that space point,
// so they are listed apart from the values.
std::string clusterDefs(int level) {
  return at(level, "def alpha P0") + at(level, "def z P0") + at(level, "def alpha P1") +
         at(level, "def z P1") + at(level, "def alpha P2") + at(level, "def z P2");
}

// --- the data document ------------------------------------------------------------

TEST(EVHepRepExporterTest, UnfilledEventTypeTree) {
  // Pins the skeleton that an event without data still produces: the types are there, the point
  // lists are empty, and the momenta show the unset mark because they are written unconditionally.
  ExportSandbox sandbox;
  const ExportRun run = runExport(unfilledEvent(), 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string file = sandbox.output(7, 12, 3);
  ASSERT_TRUE(evtest::wellFormed(file));

  std::string stations;
  // Five stations per tracker, with identical text since none is filled; the same string therefore
  // serves both trackers below.
  for (int s = 0; s < 5; ++s)
    stations += trackPointInstance(5, "5.67339e+06", "5.67339e+06", "5.67339e+06", "");
  const std::string expected =
      kDetector +  //
      at(0, "type TOFPoints") + at(1, "instance") + at(2, "DrawAs=Point") +
      at(2, "MarkName=Box") +                                                       //
      at(2, "MarkColor=0,255,255") +                                                //
      at(0, "type TrackPoints") + at(1, "instance") + at(2, "DrawAs=Point") +       //
      at(2, "type TKUTrackPoints") + at(3, "instance") + at(4, "MarkName=Cross") +  //
      at(4, "MarkColor=255,255,0") + at(4, "type TKUTrackPoint") + stations +       //
      at(2, "type TKDTrackPoints") + at(3, "instance") + at(4, "MarkName=Cross") +  //
      at(4, "MarkColor=255,255,0") + at(4, "type TKDTrackPoint") + stations +       //
      at(0, "type SpacePoints") + at(1, "instance") + at(2, "DrawAs=Point") +       //
      at(2, "type TKUSpacePoints") + at(3, "instance") + at(4, "MarkName=Cross") +  //
      at(4, "MarkColor=255,76,0") +                                                 //
      at(2, "type TKDSpacePoints") + at(3, "instance") + at(4, "MarkName=Cross") +  //
      at(4, "MarkColor=255,76,0") +                                                 //
      at(0, "type StraightTrack") + at(1, "instance") + at(2, "DrawAs=Line") +
      at(2, "LineColor=255,0,0") + at(2, "type TKUStraightTrack") + at(3, "instance") +
      at(4, "primitive") +                                                          //
      at(2, "type TKUHelicalTrackTest") + at(3, "instance") + at(4, "primitive") +  //
      at(2, "type TKDStraightTrack") + at(3, "instance") + at(4, "primitive") +     //
      at(2, "type TKDHelicalTrackTest") + at(3, "instance") + at(4, "primitive");
  // The outline leaves formatting aside but keeps order and nesting, so a type that moves to
  // another parent fails here.
  EXPECT_EQ(evtest::outlineOf(evtest::readFile(file)), expected);
  // The data document is an intermediate file in the working directory, which is the sandbox; it
  // must be gone once it has been joined to the geometry.
  EXPECT_FALSE(fs::exists("data.heprep"));
}

// Fills every part of the event with values that differ between stations, points and trackers, so
// that a swapped index or a swapped tracker changes the outline.
TEST(EVHepRepExporterTest, FilledEventTypeTree) {
  ExportSandbox sandbox;
  EVEvent e = unfilledEvent(1, 2, 0);
  e.tofPoints = {ThreeVector(1, 2, 3), ThreeVector(4, 5, 6), ThreeVector(7, 8, 9)};
  for (int s = 0; s < 5; ++s) {
    // The negated coordinates are computed on the int, so station 0 gives plain 0 and not a
    // negative zero, which would be printed as -0.
    e.tkuTrackPoints[s] = ThreeVector(s, 10 + s, 100 + s);
    e.tkuTrackMomenta[s] = ThreeVector(s, -s, 200 + s);
    e.tkdTrackPoints[s] = ThreeVector(-s, 20 + s, 300 + s);
    e.tkdTrackMomenta[s] = ThreeVector(0.5 * s, 1.25, 2.5e-5);
  }
  e.tkdTrackPoints[1].SetZ(kUnset);  // unfilled station: values, but no point
  e.tkuSpacePoints = {ThreeVector(1, 1, 1), ThreeVector(2, 2, 2)};
  // Indexed by plane; the first list holds the alpha values and the second the z values, one entry
  // per space point. Plane 1 has a single entry for two space points, so the second point is
  // expected without P1 values.
  e.tkuClusterInfo[0] = {{-1, -2}, {-10, -20}};
  e.tkuClusterInfo[1] = {{-3}, {-30}};
  e.tkuClusterInfo[2] = {{-4, -5}, {-40, -50}};
  e.tkdSpacePoints = {ThreeVector(3, 3, 3)};
  // Planes 0 and 1 stay empty for this tracker; its space point carries values of plane 2 alone,
  // though still all six definitions.
  e.tkdClusterInfo[2] = {{6}, {60}};
  e.tkuStraightTrack = {ThreeVector(14.908, 0, 13908), ThreeVector(16.109, 0, 15109)};
  e.tkdStraightTrack = {ThreeVector(1, 2, 18804), ThreeVector(3, 4, 20005)};
  // Samples lie at (3, 2) and z = 943, 946, 949, 952. With tracker length 950 a further sample is
  // taken while the last z is below 950, so 949 still leads to 952.
  setFlatHelix(e.tkuHelicalTrack, 2, 1, 2, 940);
  // Starts at 944 and gives 947 and 950; since 950 is not below the length, the walk ends there.
  setFlatHelix(e.tkdHelicalTrack, 1, 0, 0, 944);

  const ExportRun run = runExport(e, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string file = sandbox.output(1, 2, 0);
  ASSERT_TRUE(evtest::wellFormed(file));

  std::string tku;
  std::string tkd;
  for (int s = 0; s < 5; ++s) {
    const std::string n = std::to_string(s);
    // "-" + n would give "-0" for station 0, which the writer does not print for an integer zero;
    // hence the special case, here and for the x of the downstream points.
    tku += trackPointInstance(5, n, s == 0 ? "0" : "-" + n, std::to_string(200 + s),
                              n + " " + std::to_string(10 + s) + " " + std::to_string(100 + s));
    std::ostringstream px;
    // A stream prints 0.5 and 1 the way the document does; std::to_string would give 0.500000 and
    // 1.000000.
    px << 0.5 * s;
    tkd += trackPointInstance(5, px.str(), "1.25", "2.5e-05",
                              s == 1 ? ""
                                     : (s == 0 ? "0" : "-" + n) + " " + std::to_string(20 + s) +
                                           " " + std::to_string(300 + s));
  }
  const std::string expected =
      kDetector +  //
      at(0, "type TOFPoints") + at(1, "instance") + at(2, "DrawAs=Point") +
      at(2, "MarkName=Box") +                                                                //
      at(2, "MarkColor=0,255,255") +                                                         //
      at(2, "primitive") + at(3, "point 1 2 3") +                                            //
      at(2, "primitive") + at(3, "point 4 5 6") +                                            //
      at(2, "primitive") + at(3, "point 7 8 9") +                                            //
      at(0, "type TrackPoints") + at(1, "instance") + at(2, "DrawAs=Point") +                //
      at(2, "type TKUTrackPoints") + at(3, "instance") + at(4, "MarkName=Cross") +           //
      at(4, "MarkColor=255,255,0") + at(4, "type TKUTrackPoint") + tku +                     //
      at(2, "type TKDTrackPoints") + at(3, "instance") + at(4, "MarkName=Cross") +           //
      at(4, "MarkColor=255,255,0") + at(4, "type TKDTrackPoint") + tkd +                     //
      at(0, "type SpacePoints") + at(1, "instance") + at(2, "DrawAs=Point") +                //
      at(2, "type TKUSpacePoints") + at(3, "instance") + at(4, "MarkName=Cross") +           //
      at(4, "MarkColor=255,76,0") + at(4, "type TKUSpacePoint") +                            //
      at(5, "instance") + clusterDefs(6) + at(6, "alpha P0=-1") + at(6, "z P0=-10") +        //
      at(6, "alpha P1=-3") + at(6, "z P1=-30") + at(6, "alpha P2=-4") + at(6, "z P2=-40") +  //
      at(6, "primitive") + at(7, "point 1 1 1") +                                            //
      at(5, "instance") + clusterDefs(6) + at(6, "alpha P0=-2") + at(6, "z P0=-20") +        //
      at(6, "alpha P2=-5") + at(6, "z P2=-50") +                                             //
      at(6, "primitive") + at(7, "point 2 2 2") +                                            //
      at(2, "type TKDSpacePoints") + at(3, "instance") + at(4, "MarkName=Cross") +           //
      at(4, "MarkColor=255,76,0") + at(4, "type TKDSpacePoint") +                            //
      at(5, "instance") + clusterDefs(6) + at(6, "alpha P2=6") + at(6, "z P2=60") +          //
      at(6, "primitive") + at(7, "point 3 3 3") +                                            //
      at(0, "type StraightTrack") + at(1, "instance") + at(2, "DrawAs=Line") +
      at(2, "LineColor=255,0,0") + at(2, "type TKUStraightTrack") + at(3, "instance") +
      at(4, "primitive") +                                                          //
      at(5, "point 14.908 0 13908") + at(5, "point 16.109 0 15109") +               //
      at(2, "type TKUHelicalTrackTest") + at(3, "instance") + at(4, "primitive") +  //
      at(5, "point 3 2 943") + at(5, "point 3 2 946") + at(5, "point 3 2 949") +
      at(5, "point 3 2 952") + at(2, "type TKDStraightTrack") + at(3, "instance") +
      at(4, "primitive") +                                   //
      at(5, "point 1 2 18804") + at(5, "point 3 4 20005") +  //
      // The TKD helix runs to the upstream tracker's length (950), not its own (600).
      at(2, "type TKDHelicalTrackTest") + at(3, "instance") + at(4, "primitive") +  //
      at(5, "point 1 0 947") + at(5, "point 1 0 950");
  EXPECT_EQ(evtest::outlineOf(evtest::readFile(file)), expected);
}

// Looks at what the outline leaves out of a definition: description, category and unit. They are
// compared word for word, so a change of wording needs a change here.
TEST(EVHepRepExporterTest, AttributeDefinitionsAreComplete) {
  ExportSandbox sandbox;
  EVEvent e = unfilledEvent();
  // Definitions sit inside instances, and a space-point instance exists just when there is a space
  // point; without this one there would be no TKDSpacePoint to inspect.
  e.tkdSpacePoints = {ThreeVector(3, 3, 3)};
  runExport(e, 0);
  const XmlNode doc = evtest::parseXml(evtest::readFile(sandbox.output(7, 12, 3)));
  auto defsOf = [&](const std::string& typeName) {
    std::vector<std::string> defs;
    const XmlNode* type = findType(doc, typeName);
    // An absent type gives an empty list, so the comparison below fails with a readable message
    // instead of following a null pointer.
    if (!type) return defs;
    // The first instance is enough as a sample; the filled-event test covers the repetition in the
    // others.
    for (const XmlNode* d : type->all("instance").front()->all("attdef"))
      defs.push_back(d->attribute("name") + "|" + d->attribute("desc") + "|" +
                     d->attribute("type") + "|" + d->attribute("extra"));
    return defs;
  };
  EXPECT_EQ(defsOf("TKDTrackPoint"),
            (std::vector<std::string>{"Px|Track momentum x component|Physics|GeV",
                                      "Py|Track momentum y component|Physics|GeV",
                                      "Pz|Track momentum z component|Physics|GeV"}));
  EXPECT_EQ(defsOf("TKDSpacePoint"),
            (std::vector<std::string>{"alpha P0|Cluster info for plane 0 - alpha|Physics|channel",
                                      "z P0|Cluster info for plane 0 - z|Physics|mm",
                                      "alpha P1|Cluster info for plane 1|Physics|channel",
                                      "z P1|Cluster info for plane 1 - z|Physics|mm",
                                      "alpha P2|Cluster info for plane 2|Physics|channel",
                                      "z P2|Cluster info for plane 2 - z|Physics|mm"}));
}

// Space point i takes entry i of each plane's lists. A list that is too short drops that plane for
// the later points and must not shift the values of the other planes.
TEST(EVHepRepExporterTest, ClusterValuesFollowSpacePointPosition) {
  ExportSandbox sandbox;
  EVEvent e = unfilledEvent();
  e.tkuSpacePoints.assign(5, ThreeVector(0, 0, 1));
  e.tkuClusterInfo[0] = {{0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}};
  // Three entries for five points: points 0 to 2 have P1 values, points 3 and 4 have none.
  e.tkuClusterInfo[1] = {{20, 21, 22}, {30, 31, 32}};
  e.tkuClusterInfo[2] = {{40, 41, 42, 43, 44}, {50, 51, 52, 53, 54}};
  runExport(e, 0);
  const XmlNode doc = evtest::parseXml(evtest::readFile(sandbox.output(7, 12, 3)));
  const XmlNode* type = findType(doc, "TKUSpacePoint");
  ASSERT_NE(type, nullptr);
  const auto instances = type->all("instance");
  ASSERT_EQ(instances.size(), 5u);
  // Joins the values in document order, so the test also fixes the order alpha before z and plane
  // 0 before 1 before 2.
  auto valuesOf = [](const XmlNode* instance) {
    std::string s;
    for (const XmlNode* v : instance->all("attvalue"))
      s += v->attribute("name") + "=" + v->attribute("value") + ";";
    return s;
  };
  // Point 1 lies within all the lists and reads 1, 11, 21, 31, 41, 51. Point 4 is past the end of
  // plane 1, so its text goes straight from P0 to P2.
  EXPECT_EQ(valuesOf(instances[1]), "alpha P0=1;z P0=11;alpha P1=21;z P1=31;alpha P2=41;z P2=51;");
  EXPECT_EQ(valuesOf(instances[4]), "alpha P0=4;z P0=14;alpha P2=44;z P2=54;");
}

// A point is left out when its z equals the unset mark, whatever x and y are. The three TOF points
// cover a NaN z, an unset x and y with a real z, and an unset z; the first two are drawn.
TEST(EVHepRepExporterTest, PointsAreDrawnUnlessTheirZIsUnset) {
  ExportSandbox sandbox;
  EVEvent e = unfilledEvent();
  e.tofPoints[0] = ThreeVector(1, 2, kNaN);         // NaN differs from the sentinel
  e.tofPoints[1] = ThreeVector(kUnset, kUnset, 5);  // only z decides
  e.tofPoints[2] = ThreeVector(1, 2, kUnset);
  // One end of each straight track stays unset, so the line is left with the single point that was
  // filled, the far end for TKU and the near end for TKD.
  e.tkuStraightTrack[1] = ThreeVector(16.109, 0, 15109);
  e.tkdStraightTrack[0] = ThreeVector(1, 2, 18804);
  runExport(e, 0);
  const std::string file = sandbox.output(7, 12, 3);
  ASSERT_TRUE(evtest::wellFormed(file));
  const XmlNode doc = evtest::parseXml(evtest::readFile(file));
  auto points = [&](const std::string& typeName) {
    std::vector<std::array<double, 3>> p;
    collectPoints(*findType(doc, typeName), p);
    return p;
  };
  const auto tof = points("TOFPoints");
  ASSERT_EQ(tof.size(), 2u);
  // Checked with isnan because NaN does not equal itself; comparing the whole array with EXPECT_EQ
  // would fail even for correct output.
  EXPECT_TRUE(std::isnan(tof[0][2]));
  EXPECT_EQ(tof[1], (std::array<double, 3>{kUnset, kUnset, 5}));
  // Each drawn TOF point has a primitive of its own, so the unset one must not leave an empty
  // primitive behind. The straight tracks differ: they keep one primitive even without points.
  EXPECT_EQ(findType(doc, "TOFPoints")->all("instance").front()->all("primitive").size(), 2u);
  EXPECT_EQ(points("TKUStraightTrack"), (std::vector<std::array<double, 3>>{{16.109, 0, 15109}}));
  EXPECT_EQ(points("TKDStraightTrack"), (std::vector<std::array<double, 3>>{{1, 2, 18804}}));
}

// --- helical tracks ------------------------------------------------------------------

TEST(EVHepRepExporterTest, HelixSampleCountFollowsTrackerLength) {
  // The identity fixture has a tracker length of 950 and a step of 3. The walk starts at h7, steps
  // while z is below the length, and records z after the step: from 0 the samples are 3, 6, ...,
  // 951, which makes 317, and from -3 there is one more, at 0. Starts at or beyond 950, the unset
  // mark and infinity among them, fail the first test and give none, and so does NaN.
  struct Case {
    double h7;
    std::vector<double> zs;  // empty: only the count below is checked
    std::size_t count;
  } cases[] = {{0, {}, 317},    {950, {}, 0},  {949, {952}, 1}, {945.5, {948.5, 951.5}, 2},
               {kUnset, {}, 0}, {kNaN, {}, 0}, {kInf, {}, 0},   {-3, {}, 318}};
  for (const Case& c : cases) {
    ExportSandbox sandbox;
    EVEvent e = unfilledEvent();
    setFlatHelix(e.tkuHelicalTrack, 1, 0, 0, c.h7);
    const ExportRun run = runExport(e, 0);
    // A helix that starts beyond the end or at NaN is an ordinary case of no samples, not worth a
    // warning. A start that is too far before the tracker is different; see
    // EndlessHelixWalkIsRefused.
    EXPECT_EQ(run.err, "") << c.h7;
    const std::string file = sandbox.output(7, 12, 3);
    ASSERT_TRUE(evtest::wellFormed(file));
    const auto points = helixPoints(file, "TKUHelicalTrackTest");
    // Must be an assertion: the loop below indexes `points` by the expected list and would run
    // past a shorter one.
    ASSERT_EQ(points.size(), c.count) << c.h7;
    for (std::size_t i = 0; i < c.zs.size(); ++i) EXPECT_EQ(points[i][2], c.zs[i]) << c.h7;
    if (c.h7 == 0) {
      for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i][2], 3.0 * static_cast<double>(i + 1));
      EXPECT_EQ(points.back()[2], 951);  // the last sample lies beyond the tracker
    }
    // The downstream helix is unset in this event, so it must stay empty whatever the upstream one
    // does.
    EXPECT_TRUE(helixPoints(file, "TKDHelicalTrackTest").empty());
  }
}

// Gives the phase a slope, so x and y change from sample to sample and the whole helix formula is
// checked. In the identity fixture the global frame of TKU equals its own, so the formula can be
// compared directly.
TEST(EVHepRepExporterTest, HelixSamplesInIdentityFrame) {
  ExportSandbox sandbox;
  EVEvent e = unfilledEvent();
  const double R = 2.5, h0 = 1, h1 = -1, h3 = 0.01, h4 = 0.5, h7 = 900;
  e.tkuHelicalTrack = {h0, h1, R, h3, h4, kUnset, kUnset, h7};
  runExport(e, 0);
  const auto points = helixPoints(sandbox.output(7, 12, 3), "TKUHelicalTrackTest");
  // (951 - 903) / 3 + 1 = 17.
  ASSERT_EQ(points.size(), 17u);  // z = 903 ... 951
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The phase uses z after the step. For the first sample z = 903, phi = (9.03 + 0.5) / 2.5 =
    // 3.812, and the point is near (-0.959, -2.553).
    const double z = h7 + 3.0 * static_cast<double>(i + 1);
    const double phi = (h3 * z + h4) / R;
    // The file holds six significant digits, so a coordinate of a few units is off by up to 5e-6.
    // The z values are whole numbers and survive exactly, which is why they are compared with
    // EXPECT_EQ.
    EXPECT_NEAR(points[i][0], R * std::cos(phi) + h0, 1e-5);
    EXPECT_NEAR(points[i][1], R * std::sin(phi) + h1, 1e-5);
    EXPECT_EQ(points[i][2], z);
  }
}

// Checks that samples are computed in the tracker frame and transformed afterwards, rotation
// before translation: (1, 0, 5) turns into (0, 1, 5) and moves to (10, 21, 35). The other order
// would give a different point.
TEST(EVHepRepExporterTest, HelixCarriedIntoGlobalFrame) {
  ExportSandbox sandbox("geometry/rotated");
  EVEvent e = unfilledEvent();
  // Tracker-frame samples (1, 0, 5), (1, 0, 8), ...
  setFlatHelix(e.tkuHelicalTrack, 1, 0, 0, 2);
  // Tracker-frame samples at 947 and 950. The downstream tracker in this fixture is moved by 100
  // along z and not turned, hence 1047 and 1050 below.
  setFlatHelix(e.tkdHelicalTrack, 1, 0, 0, 944);
  runExport(e, 0);
  const std::string file = sandbox.output(7, 12, 3);
  const XmlNode doc = evtest::parseXml(evtest::readFile(file));
  const XmlNode* tku = findType(doc, "TKUHelicalTrackTest");
  ASSERT_NE(tku, nullptr);
  // Steps down from the type through its instance and primitive to the first point. at() throws
  // when a level is missing, so a changed structure fails the test instead of reading out of
  // range.
  const XmlNode& first = tku->children.at(0).children.at(0).children.at(0);
  EXPECT_EQ(first.name, "point");
  // Turned by 90 degrees about z, then moved by (10, 20, 30).
  EXPECT_EQ(first.attribute("x") + " " + first.attribute("y") + " " + first.attribute("z"),
            "10 21 35");
  EXPECT_EQ(helixPoints(file, "TKDHelicalTrackTest"),
            (std::vector<std::array<double, 3>>{{1, 0, 1047}, {1, 0, 1050}}));
}

// The shipped geometry and detector document: the helices start at each tracker's station 1
// and run through the tracker's global z range, TKU (turned) downstream to upstream.
TEST(EVHepRepExporterTest, SampleGeometryPlacesHelicesInTheTrackers) {
  // The sandbox goes first and the two variables after it, so the shipped files replace the
  // fixture files for this test and the sandbox's values return when the ScopedEnv objects end.
  ExportSandbox sandbox;
  const std::string source = TAVO_SOURCE_DIR;
  ScopedEnv home("EV_GEOM_HOME", source + "/data/geometry");
  ScopedEnv detgeom("EV_DETGEOM_FILE", source + "/data/DetectorGeometry.heprep");
  EVEvent e = unfilledEvent();
  setFlatHelix(e.tkuHelicalTrack, 10, 0, 0, 0);
  setFlatHelix(e.tkdHelicalTrack, 10, 0, 0, 0);
  const ExportRun run = runExport(e, 0);
  ASSERT_FALSE(run.threw);
  EXPECT_EQ(run.err, "");
  const std::string file = sandbox.output(7, 12, 3);
  ASSERT_TRUE(evtest::wellFormed(file));
  // rfind with position 0 tests for a prefix without searching the rest: the shipped detector
  // document has to come first.
  EXPECT_EQ(evtest::outlineOf(evtest::readFile(file)).rfind("type Detector\n", 0), 0u);

  // Tracker length 1201, step 4: tracker-frame z = 4, 8, ..., 1204.
  struct Tracker {
    const char* type;
    double firstZ, lastZ, x;
  } trackers[] = {{"TKUHelicalTrackTest", 15105, 13905, -10},
                  {"TKDHelicalTrackTest", 18808, 20008, 10}};
  for (const Tracker& t : trackers) {
    SCOPED_TRACE(t.type);
    const auto points = helixPoints(file, t.type);
    // 1204 / 4 = 301 samples. The step of 4 is the length 1201 divided by 300 with the fraction
    // dropped, as 950 gives 3 in the identity fixture.
    ASSERT_EQ(points.size(), 301u);
    // TKU is mounted turned round, so its z falls as the tracker-frame z grows and x changes sign:
    // frame z 4 is global 15105 and frame z 1204 is global 13905. TKD rises from 18808 to 20008.
    const double direction = t.lastZ > t.firstZ ? 1.0 : -1.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i][0], t.x, 1e-9) << i;
      EXPECT_NEAR(points[i][1], 0, 1e-9) << i;
      EXPECT_NEAR(points[i][2], t.firstZ + direction * 4.0 * static_cast<double>(i), 1e-6) << i;
    }
  }
}

TEST(EVHepRepExporterTest, GeometryPathFromEnvironment) {
  // The three directories hold geometries whose upstream tracker sits at z 0, 1000 and 2000. The
  // first sample, 3 above that, thus tells which file was really used.
  struct Case {
    const char* geomHome;  // relative to the test data, null: unset
    bool withRoot;
    double firstZ;  // of the TKU helix starting at h7 = 0
    bool fallback;
  } cases[] = {{"geometry/identity", true, 3, false},
               {nullptr, true, 1003, false},           // <root>/files/geometry/download
               {"geometry/empty", true, 2003, true}};  // <root>/src/utilities/event-viewer
  for (const Case& c : cases) {
    ExportSandbox sandbox;
    // The temporary string lives until the ScopedEnv has been constructed, so its c_str() is valid
    // for the call; null unsets the variable instead.
    ScopedEnv home("EV_GEOM_HOME", c.geomHome ? evtest::testdata(c.geomHome).c_str() : nullptr);
    ScopedEnv root("TAVO_ROOT_DIR", c.withRoot ? evtest::testdata("tavo-root").c_str() : nullptr);
    EVEvent e = unfilledEvent();
    setFlatHelix(e.tkuHelicalTrack, 1, 0, 0, 0);
    const ExportRun run = runExport(e, 0);
    // A fallback that works is no failure: the export goes on, and the trouble with the first file
    // shows just on standard error.
    ASSERT_FALSE(run.threw);
    const auto points = helixPoints(sandbox.output(7, 12, 3), "TKUHelicalTrackTest");
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points[0][2], c.firstZ);
    if (c.fallback) {
      const std::string caught = "Caught exception while building OskeModules\n";
      EXPECT_EQ(run.err.substr(0, caught.size()), caught);
      // Then the exception's own report, naming the missing file.
      EXPECT_NE(run.err.find("geometry/empty/ParentGeometryFile.dat", caught.size()),
                std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(EVHepRepExporterTest, GeometryFailureNamesTheCauseAndLeavesNoTemporaryFile) {
  // Declared before the sandboxes of the loop, so the looping file outlives them. Each sandbox is
  // then the innermost working directory during its export.
  const evtest::TempWorkDir loop;  // a parent geometry file that places itself
  evtest::writeLines(loop.file("ParentGeometryFile.dat"),
                     {"Module ParentGeometryFile.dat", "{", "}"});
  const std::string empty = evtest::testdata("geometry/empty");
  // The causes are: no variable to go by, a first file that is missing with no fallback available,
  // a first file that includes itself, and a first file and a fallback that are both missing. The
  // last text must name both files, since repairing either one would help.
  const struct {
    std::string home, root;  // empty: unset
    std::string what;
  } cases[] = {
      {"", "",
       "no geometry file: EV_GEOM_HOME and TAVO_ROOT_DIR are unset; " +
           EventViewer::GeometryVariableHint()},
      {empty, "",
       "cannot build the geometry: cannot open geometry file \"" + empty +
           "/ParentGeometryFile.dat\"; fallback: none, TAVO_ROOT_DIR is unset"},
      {loop.path().string(), "",
       "cannot build the geometry: " + loop.file("ParentGeometryFile.dat") + ":1: module file \"" +
           loop.file("ParentGeometryFile.dat") +
           "\" includes itself; fallback: none, TAVO_ROOT_DIR is unset"},
      {empty, empty,
       "cannot build the geometry: cannot open geometry file \"" + empty +
           "/ParentGeometryFile.dat\"; fallback: cannot open geometry file \"" + empty +
           "/src/utilities/event-viewer/ParentGeometryFile.dat\""},
  };
  for (const auto& c : cases) {
    ExportSandbox sandbox;
    ScopedEnv home("EV_GEOM_HOME", c.home.empty() ? nullptr : c.home.c_str());
    ScopedEnv root("TAVO_ROOT_DIR", c.root.empty() ? nullptr : c.root.c_str());
    // Asks for the display on purpose. When the geometry cannot be built the export ends before
    // that step, unlike a failure to write the event file, after which the display step still
    // runs.
    const ExportRun run = runExport(unfilledEvent(), 1);
    EXPECT_TRUE(run.threw);
    // The exception adds the place it was raised to the message, the same for each cause.
    EXPECT_EQ(run.what, c.what + " at OskeModule::OskeModule");
    EXPECT_EQ(run.err.rfind("Caught exception while building OskeModules\n", 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists("data.heprep"));
    EXPECT_TRUE(sandbox.outputs().empty());
    EXPECT_EQ(run.out, "");  // the display step is not reached
  }
}

TEST(EVHepRepExporterTest, MissingTrackerGeometrySkipsHelixWithWarning) {
  // The upstream tracker supplies the length for both helices but the frame just for its own.
  // Without its module both helices are lost; without its daughter TKU alone is lost and TKD keeps
  // its samples at 947 and 950. Length 299 divided by 300 gives step 0, with which the walk would
  // not advance, so both are refused.
  struct Case {
    const char* fixture;
    std::vector<std::string> warnings;  // texts, one per stderr line
    std::size_t tkuCount;
    std::size_t tkdCount;
  } cases[] = {
      {"geometry/no-tku",
       {"WARNING: No geometry module ParentGeometryFile.dat/Tracker0.dat! Tracker length unknown: "
        "no helical "
        "track points for TKU or TKD!"},
       0,
       0},
      {"geometry/no-daughter",
       {"WARNING: Geometry module ParentGeometryFile.dat/Tracker0.dat has no daughter module! No "
        "helical track "
        "points for TKU!"},
       0,
       2},
      {"geometry/short",
       {"WARNING: Tracker length 299 of geometry module ParentGeometryFile.dat/Tracker0.dat gives "
        "a helix step of "
        "0! No helical track points for TKU or TKD!"},
       0,
       0},
  };
  for (const Case& c : cases) {
    ExportSandbox sandbox(c.fixture);
    EVEvent e = unfilledEvent();
    setFlatHelix(e.tkuHelicalTrack, 1, 0, 0, 940);
    setFlatHelix(e.tkdHelicalTrack, 1, 0, 0, 944);
    const ExportRun run = runExport(e, 0);
    ASSERT_FALSE(run.threw) << c.fixture;
    std::string expected;
    for (const std::string& w : c.warnings) expected += w + "\n";
    // Compared in full, so a problem that hits both trackers is reported once and not once per
    // tracker.
    EXPECT_EQ(run.err, expected) << c.fixture;
    const std::string file = sandbox.output(7, 12, 3);
    ASSERT_TRUE(evtest::wellFormed(file));
    const XmlNode doc = evtest::parseXml(evtest::readFile(file));
    for (const char* name : {"TKUHelicalTrackTest", "TKDHelicalTrackTest"}) {
      const XmlNode* type = findType(doc, name);
      ASSERT_NE(type, nullptr) << name;
      // A skipped helix still has its type, one instance and one empty primitive, so readers of
      // the file find the same tree in every case.
      EXPECT_EQ(type->all("instance").size(), 1u);
      EXPECT_EQ(type->all("instance").front()->all("primitive").size(), 1u);
    }
    EXPECT_EQ(helixPoints(file, "TKUHelicalTrackTest").size(), c.tkuCount) << c.fixture;
    EXPECT_EQ(helixPoints(file, "TKDHelicalTrackTest").size(), c.tkdCount) << c.fixture;
  }
}

TEST(EVHepRepExporterTest, EndlessHelixWalkIsRefused) {
  // The number of samples is the distance to 950 divided by the step 3, rounded up. From -6291458
  // that is 6292408 / 3, so 2097470, which is 318 above the limit. At -1e300 adding 3 does not
  // change the double at all, so such a walk would not end. Minus infinity has no meaningful
  // count, and its message leaves the count out.
  const struct {
    double h7;
    const char* err;
  } starts[] = {
      {-1e300,
       "WARNING: Helical track of TKU starts at z -1e+300, too far from the tracker "
       "length 950: the walk would need 3.33333e+299 samples, more than the 2097152 a "
       "helix may have! No helical track points written!\n"},
      {-kInf,
       "WARNING: Helical track of TKU starts at z -inf, too far from the tracker length "
       "950! No helical track points written!\n"},
      {-6291458,
       "WARNING: Helical track of TKU starts at z -6.29146e+06, too far from the "
       "tracker length 950: the walk would need 2097470 samples, more than the 2097152 "
       "a helix may have! No helical track points written!\n"},
  };
  for (const auto& start : starts) {
    ExportSandbox sandbox;
    EVEvent e = unfilledEvent();
    setFlatHelix(e.tkuHelicalTrack, 1, 0, 0, start.h7);
    setFlatHelix(e.tkdHelicalTrack, 1, 0, 0, 944);
    const ExportRun run = runExport(e, 0);
    // Exact text, so the refusal names the tracker concerned and says nothing about the other one.
    EXPECT_EQ(run.err, start.err);
    const std::string file = sandbox.output(7, 12, 3);
    EXPECT_TRUE(helixPoints(file, "TKUHelicalTrackTest").empty());
    // The refusal concerns one helix; the other is still written with its two samples.
    EXPECT_EQ(helixPoints(file, "TKDHelicalTrackTest").size(), 2u);
  }
  // A long but sane walk is still drawn in full.
  ExportSandbox sandbox;
  EVEvent e = unfilledEvent();
  // 100950 / 3 = 33650 exactly, and the last sample falls on 950 itself, so no sample beyond the
  // end is added.
  setFlatHelix(e.tkuHelicalTrack, 1, 0, 0, -1e5);
  const ExportRun run = runExport(e, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(helixPoints(sandbox.output(7, 12, 3), "TKUHelicalTrackTest").size(), 33650u);
}

// --- output file ---------------------------------------------------------------------

TEST(EVHepRepExporterTest, OutputPathComposition) {
  // The directory and the name are joined with a plain slash. An unset variable means the current
  // directory, but a variable set to the empty string is taken as it is and gives a path at the
  // root. A trailing slash is kept, and negative numbers keep their sign.
  struct Case {
    const char* dest;  // null: unset
    int run, spill, event;
    std::string path;
  } cases[] = {{nullptr, 1234, 5, 0, "./OSKEEvent_1234_5_0.heprep"},
               {"/data/ev", 7, 12, 3, "/data/ev/OSKEEvent_7_12_3.heprep"},
               {"/data/ev/", 7, 12, 3, "/data/ev//OSKEEvent_7_12_3.heprep"},
               {"", 7, 12, 3, "/OSKEEvent_7_12_3.heprep"},
               {nullptr, -1, 0, -7, "./OSKEEvent_-1_0_-7.heprep"}};
  for (const Case& c : cases) {
    // Null unsets the variable for this round. The path is composed by a static function that
    // needs no exporter and touches no file, so no sandbox is needed.
    ScopedEnv dest("EV_DEST_DIR", c.dest);
    EXPECT_EQ(EVHepRepExporter::EventFilePath(c.run, c.spill, c.event), c.path);
  }
}

TEST(EVHepRepExporterTest, OutputWrittenWhereThePathPoints) {
  {
    ExportSandbox sandbox;
    // The doubled slash from the path composition must still lead to the file in `out`.
    ScopedEnv dest("EV_DEST_DIR", sandbox.dir().file("out") + "/");
    runExport(unfilledEvent(7, 12, 3), 0);
    EXPECT_TRUE(fs::exists(sandbox.dir().file("out/OSKEEvent_7_12_3.heprep")));
  }
  {
    ExportSandbox sandbox;
    // With no destination the file lands in the working directory, which is the sandbox's own, and
    // not in its `out` directory.
    ScopedEnv dest("EV_DEST_DIR", nullptr);
    runExport(unfilledEvent(7, 12, 3), 0);
    EXPECT_TRUE(evtest::wellFormed(sandbox.dir().file("OSKEEvent_7_12_3.heprep")));
  }
}

TEST(EVHepRepExporterTest, OutputIsGeometryThenEventTypes) {
  ExportSandbox sandbox;
  runExport(unfilledEvent(), 0);
  const auto geometry = evtest::readLines(sandbox.dir().file("detgeom.heprep"));
  const auto output = evtest::readLines(sandbox.output(7, 12, 3));
  ASSERT_GT(output.size(), geometry.size());
  // Stops one line short, at the closing root. Written as i + 1 < size so that an empty geometry
  // gives no rounds; size - 1 would wrap round to a huge number.
  for (std::size_t i = 0; i + 1 < geometry.size(); ++i) EXPECT_EQ(output[i], geometry[i]);
  // The place of the geometry's closing root is taken by the first event type, with no second XML
  // header between them.
  EXPECT_EQ(output[geometry.size() - 1], "  <heprep:type version=\"null\" name=\"TOFPoints\">");
  EXPECT_EQ(output.back(), "</heprep:heprep>");
  // The geometry's closing root was dropped and the data document's kept; two of them, or none,
  // would make the file unreadable as XML.
  EXPECT_EQ(std::count(output.begin(), output.end(), "</heprep:heprep>"), 1);
}

TEST(EVHepRepExporterTest, UnsetDetectorGeometryWarnsAndWritesNoOutput) {
  ExportSandbox sandbox;
  // Overrides the file name the sandbox has set. An unset variable is a choice and ends in a
  // warning, while a name that cannot be read is an error and throws; see
  // EventFileFailuresAreToldAndThrown.
  ScopedEnv detgeom("EV_DETGEOM_FILE", nullptr);
  const ExportRun run = runExport(unfilledEvent(), 0);
  EXPECT_FALSE(run.threw);  // no file is what was asked for
  EXPECT_EQ(run.err,
            "WARNING: Detector geometry file not defined! Modify and source configure.sh or choose "
            "geometry file using selection button (if using GUI). Not writting output heprep "
            "file!\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(sandbox.outputs().empty());
  EXPECT_FALSE(fs::exists("data.heprep"));
}

// Every way the event file can fail to be written: the message and, on the line after
// it, the file and the reason; an EventFileError naming the event file and the reason;
// nothing under the event's name, no temporary file anywhere, and the display step run.
TEST(EVHepRepExporterTest, EventFileFailuresAreToldAndThrown) {
  using Setup = std::function<void(const ExportSandbox&)>;
  // The detector-geometry file, relative to the scratch directory unless absolute;
  // written with `content` unless null.
  const auto detgeom = [](std::string name, const char* content) {
    // Name and content pointer are copied into the function because it runs much later, in the
    // loop. The pointer must therefore refer to something that lives as long as the table: a
    // literal, or the local `truncated`.
    return Setup([name, content](const ExportSandbox& s) {
      const std::string path = name[0] == '/' ? name : s.dir().file(name);
      if (content) std::ofstream(path, std::ios::binary) << content;
      ::setenv("EV_DETGEOM_FILE", path.c_str(), 1);
    });
  };
  // Changes the destination alone; the detector geometry stays the good one of the sandbox, so the
  // failure can come just from the output side.
  const auto dest = [](std::string relative) {
    return Setup([relative](const ExportSandbox& s) {
      ::setenv("EV_DEST_DIR", s.dir().file(relative).c_str(), 1);
    });
  };
  // Used both as the expected first line and as the sign, in the loop below, that the exception
  // wraps the reason in its "is refused" sentence.
  const std::string refused = "ERROR: Refused the geometry file needed for output to heprep!";
  const std::string cannotCreate =
      "ERROR: Could not open temporary file needed for output to heprep!";
  // These runs ask for the display without a viewer being configured, so both warnings follow the
  // error. Their presence proves that the display step ran after the failure and before the
  // exception reached the caller.
  const std::string viewerWarnings =
      "WARNING: No java directory selected! HepRApp display unavailable! Select directory in which "
      "your JRE can be found!\nWARNING: No HepRapp directory selected! HepRApp display "
      "unavailable! Select directory in which your HepRApp.jar can be found!\n";
  // 23 bytes in the first line and 33 in the second, newlines included, make 56; the missing end
  // tag is reported at byte 55, the last one counted from 0.
  const std::string truncated = "<?xml version=\"1.0\" ?>\n<heprep:heprep xmlns:heprep=\"x\">\n";
  const struct {
    const char* name;
    Setup setup;
    std::string message;  // the first line on standard error
    std::string file;     // named by the next line; relative to the scratch directory
    std::string reason;   // of the next line
    std::string what;     // the exception's reason; {file} and {reason} stand for the above
  } cases[] = {
      {"missing geometry", detgeom("gone.xml", nullptr),
       "ERROR: Could not open geometry file needed for output to heprep!", "gone.xml",
       "No such file or directory", "cannot read the detector-geometry file {file}: {reason}"},
      {"empty geometry", detgeom("g.xml", ""), refused, "g.xml", "the file is empty", ""},
      {"truncated geometry", detgeom("g.xml", truncated.c_str()), refused, "g.xml",
       "not well-formed XML: Start-end tags mismatch at byte 55", ""},
      {"random bytes", detgeom("g.xml", "\x89PNG\r\n\x1a\x01\xff\xfe"), refused, "g.xml",
       "not well-formed XML: No document element found at byte 10", ""},
      {"other root", detgeom("g.xml", "<svg>\n</svg>\n"), refused, "g.xml",
       "its root element is <svg>, not <heprep:heprep>", ""},
      {"closing root inside a line",
       detgeom("g.xml", "<heprep:heprep xmlns:heprep=\"x\"><a/></heprep:heprep>\n"), refused,
       "g.xml",
       "its closing </heprep:heprep> does not begin a line, so no event can be joined to it", ""},
      {"directory as geometry", detgeom("out", nullptr), refused, "out",
       "a directory, not a regular file", ""},
      {"/dev/zero as geometry", detgeom("/dev/zero", nullptr), refused, "/dev/zero",
       "a character device, not a regular file", ""},
      {"FIFO as geometry",  // with no writer: must not block
       Setup([](const ExportSandbox& s) {
         ::mkfifo(s.dir().file("fifo").c_str(), 0600);
         ::setenv("EV_DETGEOM_FILE", s.dir().file("fifo").c_str(), 1);
       }),
       refused, "fifo", "a FIFO, not a regular file", ""},
      {"missing destination", dest("no/such/dir"), cannotCreate,
       "no/such/dir/OSKEEvent_7_12_3.heprep",
       "cannot create a temporary file in its directory: No such file or directory", ""},
      {"destination is a file", dest("detgeom.heprep"), cannotCreate,
       "detgeom.heprep/OSKEEvent_7_12_3.heprep",
       "cannot create a temporary file in its directory: Not a directory", ""},
      {"event name taken by a directory",
       Setup([](const ExportSandbox& s) { fs::create_directories(s.output(7, 12, 3) + "/keep"); }),
       "ERROR: Could not write output heprep file!", "out/OSKEEvent_7_12_3.heprep",
       "cannot rename the temporary file into place: Is a directory", ""},
      {"data file is a directory",
       Setup([](const ExportSandbox&) { fs::create_directories("data.heprep/keep"); }),
       "ERROR: Could not write data file needed for output to heprep!", "data.heprep",
       "Is a directory", "cannot write the data file {file}: {reason}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportSandbox sandbox;
    // Setting a variable to the value it has changes nothing now, but makes its destructor put
    // that value back after c.setup has overwritten it with setenv. Both must come after the
    // sandbox, which sets the variables, and before the setup.
    ScopedEnv keepDest("EV_DEST_DIR", std::getenv("EV_DEST_DIR"));
    ScopedEnv keepGeometry("EV_DETGEOM_FILE", std::getenv("EV_DETGEOM_FILE"));
    c.setup(sandbox);
    // Messages give the path as the exporter used it: the data file by its bare relative name, an
    // absolute name as it is, the others below the scratch directory.
    const std::string file =
        c.file[0] == '/' || c.file == "data.heprep" ? c.file : sandbox.dir().file(c.file);
    // Read after the setup, since some cases move the destination.
    const std::string output = std::string(std::getenv("EV_DEST_DIR")) + "/OSKEEvent_7_12_3.heprep";

    const ExportRun run = runExport(unfilledEvent(), 1);
    ASSERT_TRUE(run.threw);
    EXPECT_EQ(run.err, c.message + "\nERROR: " + file + ": " + c.reason + "\n" + viewerWarnings);
    // Three forms of the reason: a text given by the case, the sentence for a refused geometry
    // file, or the bare reason when the event file itself is at fault and its path already stands
    // in the front part.
    std::string what = !c.what.empty() ? c.what
                       : c.message == refused
                           ? "the detector-geometry file {file} is refused: {reason}"
                           : c.reason;
    // The lengths 6 and 8 are those of {file} and {reason}. A text without the mark is left alone.
    if (const auto at = what.find("{file}"); at != std::string::npos) what.replace(at, 6, file);
    if (const auto at = what.find("{reason}"); at != std::string::npos)
      what.replace(at, 8, c.reason);
    EXPECT_EQ(run.what, "could not write event file " + output + ": " + what);
    // Asks for a regular file and not for existence, because in one case a directory of that name
    // was put there beforehand and must remain.
    EXPECT_FALSE(fs::is_regular_file(output));
    // Where the case itself made data.heprep a directory, it holds an entry and so cannot be taken
    // away by a plain remove; in the other cases nothing of that name may be left.
    if (!fs::is_directory("data.heprep")) {
      EXPECT_FALSE(fs::exists("data.heprep"));
    }
    // Walks the whole scratch directory, since temporary files are made beside their target and
    // the target differs from case to case.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.dir().path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    // The display step prints the flag and then the command line, which without viewer settings is
    // the output path alone.
    EXPECT_NE(run.out.find("1\n" + std::string(output) + "\n"), std::string::npos) << run.out;
  }
}

// A link at a name the export writes never sends the export over the file it points to.
TEST(EVHepRepExporterTest, LinksAtWrittenNamesAreNotFollowed) {
  // The event file is put in place by a rename, which replaces the link itself, so that export
  // succeeds. The data and lock files are opened under their own names, and there a link is
  // refused with an error.
  const struct {
    const char* name;
    std::string link;  // relative to the scratch directory
    std::string what;  // empty: the export succeeds
  } cases[] = {
      {"event file", "out/OSKEEvent_7_12_3.heprep", ""},
      {"data file", "data.heprep",
       "cannot write the data file data.heprep: Too many levels of symbolic links"},
      {"lock file", "data.heprep.lock",
       "cannot lock data.heprep.lock: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportSandbox sandbox;
    evtest::writeLines(sandbox.dir().file("victim.txt"), {"keep me"});
    // The link points to an existing file with known content, so writing through it would be
    // visible as a changed victim.
    fs::create_symlink(sandbox.dir().file("victim.txt"), sandbox.dir().file(c.link));
    const ExportRun run = runExport(unfilledEvent(), 0);
    EXPECT_EQ(evtest::readFile(sandbox.dir().file("victim.txt")), "keep me\n");
    if (c.what.empty()) {
      EXPECT_FALSE(run.threw) << run.what;
      // The name now belongs to a real file; the link is gone and its target has kept its text.
      EXPECT_FALSE(fs::is_symlink(sandbox.output(7, 12, 3)));
      EXPECT_TRUE(evtest::wellFormed(sandbox.output(7, 12, 3)));
      continue;
    }
    EXPECT_EQ(run.what, "could not write event file " + sandbox.output(7, 12, 3) + ": " + c.what);
    EXPECT_TRUE(sandbox.outputs().empty());
    // The data file's link goes with the data file; the next export works.
    if (c.link == "data.heprep") {
      // symlink_status looks at the link itself. A plain exists() follows it and would say nothing
      // about a leftover link whose target is missing.
      EXPECT_FALSE(fs::exists(fs::symlink_status("data.heprep")));
      EXPECT_FALSE(runExport(unfilledEvent(), 0).threw);
    }
  }
}

// A disk that fills up while the event file is written (the file-size limit stands in
// for it) leaves the earlier file under the event's name as it was, and no part file.
TEST(EVHepRepExporterTest, FullDiskKeepsTheEarlierEventFile) {
  ExportSandbox sandbox;
  ASSERT_FALSE(runExport(unfilledEvent(7, 12, 4), 0).threw);
  // The size of a file for an unfilled event. The run under the limit below writes the same kind
  // of event with a number of equal length, so its file needs as many bytes.
  const std::size_t size = evtest::readFile(sandbox.output(7, 12, 4)).size();
  EVEvent earlierEvent = unfilledEvent();
  // Five space points make the earlier file differ from the one attempted later; with equal
  // content an overwrite would go unnoticed.
  earlierEvent.tkuSpacePoints.assign(5, ThreeVector(1, 2, 3));
  ASSERT_FALSE(runExport(earlierEvent, 0).threw);
  const std::string earlier = evtest::readFile(sandbox.output(7, 12, 3));

  // Passing the file-size limit raises this signal, which by default ends the process. Ignored,
  // the write fails with "File too large" instead, an ordinary error as a full disk would give.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Just the soft limit is lowered; the hard limit stays, so that the process may raise the soft
  // one again afterwards.
  rlimit limit = old;
  limit.rlim_cur = size - 1;  // the data file fits, the joined file does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Nothing is asserted until the limit and the handler are restored, because an early return
  // would leave the small limit in force for the tests that follow.
  const ExportRun run = runExport(unfilledEvent(), 0);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(run.what, "could not write event file " + sandbox.output(7, 12, 3) +
                          ": cannot write: File too large");
  EXPECT_EQ(evtest::readFile(sandbox.output(7, 12, 3)), earlier);
  // The complete list of the destination: both earlier files and no partial one beside them.
  EXPECT_EQ(sandbox.outputs(),
            (std::vector<std::string>{"OSKEEvent_7_12_3.heprep", "OSKEEvent_7_12_4.heprep"}));
  EXPECT_FALSE(fs::exists("data.heprep"));
}

// The buffered mode says what the default mode says and writes the same file, or leaves
// the same nothing: no data file, no temporary file, an older file of that name untouched.
TEST(EVHepRepExporterTest, BufferedOutputEndsAsTheDefaultOutput) {
  EVEvent event = unfilledEvent();
  // A point whose z is NaN and a long helix, 317 samples at (11, 2), give both modes some numbers
  // whose formatting could differ.
  event.tofPoints[1] = TAVO::ThreeVector(1.5, -2.0, std::nan(""));
  setFlatHelix(event.tkuHelicalTrack, 10.0, 1.0, 2.0, 0.0);
  // Each case spoils another stage: the detector file, the destination or the tracker geometry.
  // The results are not written down here; the default mode is the measure for the buffered one.
  const struct {
    const char* name;
    std::function<void(ExportSandbox&)> spoil;
    bool writes;
  } cases[] = {
      {"all well", [](ExportSandbox&) {}, true},
      {"no detector geometry", [](ExportSandbox&) { ::unsetenv("EV_DETGEOM_FILE"); }, false},
      {"detector geometry missing",
       [](ExportSandbox& s) {
         ::setenv("EV_DETGEOM_FILE", s.dir().file("missing.heprep").c_str(), 1);
       },
       false},
      {"detector geometry a directory",
       [](ExportSandbox& s) { ::setenv("EV_DETGEOM_FILE", s.dir().file("out").c_str(), 1); },
       false},
      {"destination missing",
       [](ExportSandbox& s) { ::setenv("EV_DEST_DIR", s.dir().file("gone").c_str(), 1); }, false},
      {"no geometry",
       [](ExportSandbox& s) { ::setenv("EV_GEOM_HOME", s.dir().file("none").c_str(), 1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRun runs[2];
    std::string written[2];
    // The flag doubles as the index into `runs` and `written`: 0 is the default mode, 1 the
    // buffered one.
    for (const bool buffered : {false, true}) {
      ExportSandbox sandbox;
      const std::string older = sandbox.output(7, 12, 3);
      // An older file lies under the event's name, so a failed export can be told from one that
      // wrote: on failure this text must still be there.
      evtest::writeLines(older, {"<older/>"});
      c.spoil(sandbox);
      EVExportOptions options;
      options.bufferedOutput = buffered;
      runs[buffered] = runExport(event, 0, options);
      // Each mode has a sandbox of its own: name both alike.
      for (std::string* text : {&runs[buffered].out, &runs[buffered].err, &runs[buffered].what})
        for (std::size_t at; (at = text->find(sandbox.dir().path().string())) != std::string::npos;)
          text->replace(at, sandbox.dir().path().string().size(), "SANDBOX");
      // `older` is the event file's own path, so this reads the new document after a success and
      // the older text after a failure.
      written[buffered] = evtest::readFile(older);
      EXPECT_EQ(written[buffered] != "<older/>\n", c.writes);
      // The older file or its replacement, but nothing beside it, in both modes.
      EXPECT_EQ(sandbox.outputs(), std::vector<std::string>{"OSKEEvent_7_12_3.heprep"});
      EXPECT_FALSE(fs::exists("data.heprep"));
    }
    // Streams, exception and file are compared separately, so a difference shows where the modes
    // part.
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].threw, runs[0].threw);
    EXPECT_EQ(runs[1].what, runs[0].what);
    EXPECT_EQ(written[1], written[0]);
  }
}

// A cache hands the next export the same tree, and the files stay byte for byte the same.
TEST(EVHepRepExporterTest, CachedGeometryWritesTheSameFiles) {
  // One sandbox for all the runs: the geometry path must stay the same for a cached tree to be of
  // use.
  ExportSandbox sandbox;
  EVEvent event = unfilledEvent();
  // A helix of 284 samples, from z 103 to 952, so the file depends on the tracker length and frame
  // taken from the tree.
  setFlatHelix(event.tkdHelicalTrack, 5.0, 0.0, 0.0, 100.0);
  // The comma operator finishes the export before the file is read. This run has no cache and
  // serves as the measure.
  const std::string first = (runExport(event, 0), evtest::readFile(sandbox.output(7, 12, 3)));
  EVGeometryCache cache;
  EVExportOptions options;
  // Held by address, so the cache is declared outside the loop and lives through the three exports
  // that share it.
  options.geometryCache = &cache;
  // Covers a run that may have to build the tree and later ones that may reuse it. Going back to
  // the default mode also shows that a buffered export leaves the cache fit for use.
  for (const bool buffered : {false, true, false}) {
    options.bufferedOutput = buffered;
    runExport(event, 0, options);
    EXPECT_EQ(evtest::readFile(sandbox.output(7, 12, 3)), first);
  }
}

// --- joining -------------------------------------------------------------------------

// The header lines the writer begins every document with.
std::vector<std::string> writerHeader(const std::string& scratch) {
  HepRepXMLWriter w;
  w.open(scratch.c_str());
  w.close();
  auto lines = evtest::readLines(scratch);
  // Opening and closing at once leaves the header and the closing root; without the latter, the
  // lines can be extended with a body.
  lines.pop_back();
  return lines;
}

// A ten-line data document as the writer writes it.
void writeDataDocument(const std::string& path) {
  HepRepXMLWriter w;
  w.open(path.c_str());
  w.addType("TOFPoints", 0);
  w.addInstance();
  w.addPrimitive();
  // close() also ends the three elements still open, so the ten lines are three of header, three
  // start tags, three end tags and the closing root.
  w.close();
}

TEST(EVHepRepExporterTest, ConcatenateJoinsBehindTheGeometry) {
  evtest::TempWorkDir dir;
  const auto header = writerHeader(dir.file("h.heprep"));
  // Three is the number of lines that Concatenate leaves out at the start of the data document.
  // Should the writer's header grow, the rest would end up in the middle of the joined file.
  ASSERT_EQ(header.size(), 3u);
  std::vector<std::string> geometry = header;
  geometry.push_back("<heprep:type version=\"null\" name=\"Detector\"/>");
  geometry.push_back("</heprep:heprep>");
  evtest::writeLines(dir.file("geometry.heprep"), geometry);
  writeDataDocument(dir.file("data.heprep"));
  ASSERT_TRUE(evtest::wellFormed(dir.file("h.heprep")));
  ASSERT_TRUE(evtest::wellFormed(dir.file("geometry.heprep")));
  ASSERT_TRUE(evtest::wellFormed(dir.file("data.heprep")));
  const auto data = evtest::readLines(dir.file("data.heprep"));
  ASSERT_EQ(data.size(), 10u);

  std::string g = dir.file("geometry.heprep"), d = dir.file("data.heprep"),
              o = dir.file("out.heprep");
  EVHepRepExporter exporter(unfilledEvent());
  // The names are passed as variables and compared again below: the call must not alter them.
  EXPECT_TRUE(exporter.Concatenate(g, d, o));
  EXPECT_EQ(g, dir.file("geometry.heprep"));
  EXPECT_EQ(d, dir.file("data.heprep"));
  EXPECT_EQ(o, dir.file("out.heprep"));

  const auto out = evtest::readLines(o);
  // Four of the five geometry lines, without the closing root, and seven of the ten data lines,
  // without the header: eleven in all, with one header and one closing root.
  std::vector<std::string> expected(geometry.begin(), geometry.begin() + 4);
  expected.insert(expected.end(), data.begin() + 3, data.end());
  EXPECT_EQ(out.size(), 11u);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.back(), "</heprep:heprep>");
  EXPECT_TRUE(evtest::wellFormed(o));
}

// The geometry is filtered by the start of the line. The variants with a leading blank or an "x"
// stay; the one followed by " and more" goes, like the real closing line.
TEST(EVHepRepExporterTest, ConcatenateDropsOnlyLinesStartingWithClosingRoot) {
  evtest::TempWorkDir dir;
  std::vector<std::string> geometry = writerHeader(dir.file("h.heprep"));
  // Kept inside character data so that the joined document stays well-formed.
  const std::vector<std::string> body = {
      "<heprep:type version=\"null\" name=\"Detector\"><![CDATA[",
      " </heprep:heprep>",
      "x</heprep:heprep>",
      "</heprep:heprep> and more",
      "]]></heprep:type>",
      "</heprep:heprep>"};
  geometry.insert(geometry.end(), body.begin(), body.end());
  evtest::writeLines(dir.file("geometry.heprep"), geometry);
  writeDataDocument(dir.file("data.heprep"));
  ASSERT_TRUE(evtest::wellFormed(dir.file("geometry.heprep")));
  const auto data = evtest::readLines(dir.file("data.heprep"));

  std::string g = dir.file("geometry.heprep"), d = dir.file("data.heprep"),
              o = dir.file("out.heprep");
  EVHepRepExporter exporter(unfilledEvent());
  ASSERT_TRUE(exporter.Concatenate(g, d, o));
  std::vector<std::string> expected(geometry.begin(), geometry.begin() + 3);
  // body[3] and body[5] are the two lines that begin with the closing root, so they are missing
  // here.
  expected.insert(expected.end(), {body[0], body[1], body[2], body[4]});
  expected.insert(expected.end(), data.begin() + 3, data.end());
  EXPECT_EQ(evtest::readLines(o), expected);
  EXPECT_TRUE(evtest::wellFormed(o));
}

TEST(EVHepRepExporterTest, ConcatenateShortDataContributesNothing) {
  evtest::TempWorkDir dir;
  const std::vector<std::string> geometry = {"a", "b", "</heprep:heprep>"};
  evtest::writeLines(dir.file("geometry.txt"), geometry);
  // The first three data lines are dropped by count, without a look at their content, so documents
  // of 0 to 3 lines add nothing. The closing root would have come from the data, so the result
  // ends after "b".
  for (std::size_t n = 0; n <= 3; ++n) {
    evtest::writeLines(dir.file("data.txt"), std::vector<std::string>(n, "header"));
    std::string g = dir.file("geometry.txt"), d = dir.file("data.txt"), o = dir.file("out.txt");
    EVHepRepExporter exporter(unfilledEvent());
    ASSERT_TRUE(exporter.Concatenate(g, d, o));
    EXPECT_EQ(evtest::readLines(o), (std::vector<std::string>{"a", "b"})) << n;
  }
}

TEST(EVHepRepExporterTest, ConcatenateIntoOneOfItsInputsKeepsThatInput) {
  evtest::TempWorkDir dir;
  evtest::writeLines(dir.file("geometry.txt"), {"g1", "g2", "</heprep:heprep>"});
  evtest::writeLines(dir.file("data.txt"), {"1", "2", "3", "d4", "</heprep:heprep>"});
  std::string g = dir.file("geometry.txt"), d = dir.file("data.txt");
  EVHepRepExporter exporter(unfilledEvent());
  // The data file is input and output at once. Its line d4 reaches the result, which shows that
  // the old content is read before the new file takes its name.
  ASSERT_TRUE(exporter.Concatenate(g, d, d));
  EXPECT_EQ(evtest::readLines(d), (std::vector<std::string>{"g1", "g2", "d4", "</heprep:heprep>"}));
}

TEST(EVHepRepExporterTest, ConcatenateReportsFilesItCannotOpen) {
  evtest::TempWorkDir dir;
  evtest::writeLines(dir.file("geometry.txt"), {"</heprep:heprep>"});
  evtest::writeLines(dir.file("data.txt"), {"1", "2", "3", "</heprep:heprep>"});
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Called directly, Concatenate reports a failure by returning false and writing two lines, the
  // message and then the file with the reason; Export is what turns a failed event file into an
  // exception. Every case but one spoils an input; the third has a destination without a
  // directory.
  struct Case {
    std::string geometry, data, output, err;
  } cases[] = {
      {"missing", "data.txt", "out",
       "ERROR: Could not open geometry file needed for output to heprep!\nERROR: " +
           dir.file("missing") + ": No such file or directory\n"},
      {"geometry.txt", "missing", "out",
       "ERROR: Could not open data file needed for output to heprep!\nERROR: " +
           dir.file("missing") + ": No such file or directory\n"},
      {"geometry.txt", "data.txt", "no/dir/out",
       "ERROR: Could not open temporary file needed for output to heprep!\nERROR: " +
           dir.file("no/dir/out") +
           ": cannot create a temporary file in its directory: No such file or directory\n"},
      {".", "data.txt", "out",
       "ERROR: Refused the geometry file needed for output to heprep!\nERROR: " + dir.file(".") +
           ": a directory, not a regular file\n"},
      // A FIFO without a writer would block a reader for ever.
      {"fifo", "data.txt", "out",
       "ERROR: Refused the geometry file needed for output to heprep!\nERROR: " + dir.file("fifo") +
           ": a FIFO, not a regular file\n"},
  };
  for (const Case& c : cases) {
    std::string g = dir.file(c.geometry), d = dir.file(c.data), o = dir.file(c.output);
    EVHepRepExporter exporter(unfilledEvent());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exporter.Concatenate(g, d, o));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // A failed join must leave nothing under the output name, not even an empty file.
    EXPECT_FALSE(fs::exists(o)) << c.output;
  }
}

// --- viewer --------------------------------------------------------------------------

TEST(EVHepRepExporterTest, DisplayWarnsAboutMissingViewerSettings) {
  const std::string javaWarning =
      "WARNING: No java directory selected! HepRApp display unavailable! Select directory in which "
      "your JRE can be "
      "found!\n";
  const std::string heprappWarning =
      "WARNING: No HepRapp directory selected! HepRApp display unavailable! Select directory in "
      "which your "
      "HepRApp.jar can be found!\n";
  // Each setting contributes its own half of the command line: the Java directory gives
  // "/opt/jre/bin/java -jar " and the viewer directory "/opt/heprapp/HepRApp.jar -file ". A
  // missing setting drops its half and adds its warning, Java's first.
  struct Case {
    const char* java;
    const char* heprapp;
    std::string err;
    std::string launchPrefix;
  } cases[] = {{nullptr, "/opt/heprapp", javaWarning, "/opt/heprapp/HepRApp.jar -file "},
               {"/opt/jre", nullptr, heprappWarning, "/opt/jre/bin/java -jar "},
               {nullptr, nullptr, javaWarning + heprappWarning, ""}};
  for (const Case& c : cases) {
    ExportSandbox sandbox;
    ScopedEnv java("EV_JAVA_DIR", c.java);
    ScopedEnv heprapp("EV_HEPRAPP_DIR", c.heprapp);
    const ExportRun run = runExport(unfilledEvent(), 1);
    EXPECT_EQ(run.err, c.err);
    // The display flag's value comes on a line of its own, then the command line, which ends in
    // the event file even when nothing else is left of it.
    EXPECT_EQ(run.out, "1\n" + c.launchPrefix + sandbox.output(7, 12, 3) + "\n");
  }
}

// A stand-in viewer: records its arguments next to its jar, after a pause that would
// let an export that does not wait return before the record exists.
class FakeViewer {
 public:
  explicit FakeViewer(const std::string& dir) : _dir(dir + "/heprapp") {
    fs::create_directories(_dir + "/src");
    // The stream is a temporary, closed at the end of the statement, so the source is complete on
    // disk when javac reads it. The program writes args.tmp and then moves it to args.txt, so the
    // record appears whole or not at all.
    std::ofstream(_dir + "/src/Main.java") << R"(import java.nio.file.*;
import java.util.*;
public class Main {
  public static void main(String[] args) throws Exception {
    Path jar = Paths.get(Main.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    Path dir = jar.getParent();
    Thread.sleep(500);
    Path tmp = dir.resolve("args.tmp");
    Files.write(tmp, Arrays.asList(args));
    Files.move(tmp, dir.resolve("args.txt"), StandardCopyOption.ATOMIC_MOVE);
  }
}
)";
    // Names the class that "java -jar" is to start; without it the jar could not be run.
    std::ofstream(_dir + "/src/manifest.txt") << "Main-Class: Main\n";
    // The steps are chained with &&, so the command's status is 0 just when the change of
    // directory, the compilation and the packing worked. The quotes keep a directory with blanks
    // in one piece.
    const std::string build =
        "cd '" + _dir +
        "/src' && javac Main.java && jar cfm ../HepRApp.jar manifest.txt Main.class";
    _built = std::system(build.c_str()) == 0;
  }
  // A constructor cannot report a failed build to the test, so the test has to ask before it uses
  // the jar.
  bool built() const { return _built; }
  const std::string& dir() const { return _dir; }
  std::string record() const { return _dir + "/args.txt"; }

 private:
  std::string _dir;
  bool _built = false;
};

// The Java runtime on PATH, as its home directory.
std::string javaHome() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    std::error_code ec;
    // canonical() follows links, so a java on PATH that is a link into an installation leads to
    // the real home. The form with an error code passes over directories without a java instead of
    // throwing.
    const fs::path java = fs::canonical(fs::path(d) / "java", ec);
    // Accepts just a resolved path that ends in bin/java, because the exporter adds "/bin/java" to
    // the directory it is given; the home is therefore two levels up.
    if (!ec && java.filename() == "java" && java.parent_path().filename() == "bin")
      return java.parent_path().parent_path().string();
  }
  return "";
}

TEST(EVHepRepExporterTest, DisplayLaunchesViewerAndWaitsForIt) {
  ExportSandbox sandbox;
  const std::string home = javaHome();
  // A machine without Java skips the test, while a runtime without a working javac or jar fails it
  // at the next assertion.
  if (home.empty()) GTEST_SKIP() << "no Java runtime on PATH";
  FakeViewer viewer(sandbox.dir().path().string());
  ASSERT_TRUE(viewer.built());
  ScopedEnv java("EV_JAVA_DIR", home);
  ScopedEnv heprapp("EV_HEPRAPP_DIR", viewer.dir());

  // The flag is 2 here and 1 elsewhere: a value other than 0 asks for the display, and the number
  // itself is printed.
  const ExportRun run = runExport(unfilledEvent(), 2);
  const std::string output = sandbox.output(7, 12, 3);
  EXPECT_EQ(run.out, "2\n" + home + "/bin/java -jar " + viewer.dir() + "/HepRApp.jar -file " +
                         output + "\n");
  EXPECT_EQ(run.err, "");
  // Checked at once, without a retry. The viewer sleeps half a second before it writes, so the
  // record can be there just if the export waited for it to end.
  ASSERT_TRUE(fs::exists(viewer.record())) << "Export returned before the viewer ended";
  EXPECT_EQ(evtest::readLines(viewer.record()), (std::vector<std::string>{"-file", output}));
  EXPECT_TRUE(evtest::wellFormed(output));

  // Without the display flag nothing is started and nothing printed.
  fs::remove(viewer.record());
  const ExportRun quiet = runExport(unfilledEvent(), 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_FALSE(fs::exists(viewer.record()));
}

TEST(EVHepRepExporterTest, ViewerThatCannotStartIsReportedOnOneLine) {
  ExportSandbox sandbox;
  // Both settings are present, so no warning applies and the start is really attempted; the
  // directories do not exist, so it fails.
  ScopedEnv java("EV_JAVA_DIR", sandbox.dir().file("no-jre"));
  ScopedEnv heprapp("EV_HEPRAPP_DIR", sandbox.dir().file("no-heprapp"));
  const ExportRun run = runExport(unfilledEvent(), 1);
  // The event file is complete by then, so a viewer that does not start is reported but does not
  // make the export fail.
  EXPECT_FALSE(run.threw);
  EXPECT_EQ(run.err, "ERROR: Could not start the HepRApp viewer: " + sandbox.dir().file("no-jre") +
                         "/bin/java: No such file or directory\n");
  EXPECT_TRUE(fs::exists(sandbox.output(7, 12, 3)));
  // The command line is printed in full although it could not be carried out.
  EXPECT_EQ(run.out, "1\n" + sandbox.dir().file("no-jre") + "/bin/java -jar " +
                         sandbox.dir().file("no-heprapp") + "/HepRApp.jar -file " +
                         sandbox.output(7, 12, 3) + "\n");
}

}  // namespace
