#include "display/HepRepReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Display::Colour;
using Display::DrawAs;
using Display::HepRepReader;
using Display::ReadError;
using Display::Scene;

const std::string fixture = std::string(TAVO_TESTDATA_DIR) + "/nested.heprep";
const std::string detectorGeometry = std::string(TAVO_SOURCE_DIR) + "/data/DetectorGeometry.heprep";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string valueOf(const Display::Primitive& primitive, const char* name) {
  const Display::Attribute* attribute = primitive.attribute(name);
  return attribute ? std::string(attribute->value) : "(none)";
}

TEST(HepRepReader, NamesCollectionsByTypePathInDocumentOrder) {
  const Scene scene = HepRepReader::Read(fixture);
  std::vector<std::string> paths;
  for (const auto& collection : scene.collections) paths.push_back(collection.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Detector", "Detector/Box", "Event", "Event/Hits",
                                             "Event/Tracks", "Event/Blobs"}));
  EXPECT_TRUE(scene.find("Detector/Box")->detector);
  EXPECT_FALSE(scene.find("Event/Hits")->detector);
  EXPECT_TRUE(scene.find("Event")->hasChildren);
  EXPECT_FALSE(scene.find("Event/Hits")->hasChildren);
  EXPECT_EQ(scene.find("Event/Hits")->name, "Hits");
  EXPECT_EQ(scene.find("Event/Hits")->depth, 1);
  EXPECT_EQ(scene.source, fixture);
}

TEST(HepRepReader, ValuesReachEverythingBelowUnlessSetAgain) {
  const Scene scene = HepRepReader::Read(fixture);
  const auto& hits = *scene.find("Event/Hits");
  ASSERT_EQ(hits.primitives.size(), 3u);
  const auto& first = hits.primitives[0];
  const auto& second = hits.primitives[1];
  const auto& otherInstance = hits.primitives[2];
  // DrawAs from the parent's instance, MarkColor from the own instance wherever it stands.
  EXPECT_EQ(first.style.drawAs, DrawAs::Point);
  EXPECT_EQ(first.style.markColour, (Colour{255, 255, 0}));
  EXPECT_EQ(valueOf(first, "E"), "2.5");   // the primitive's own value wins
  EXPECT_EQ(valueOf(second, "E"), "1.5");  // the instance's
  EXPECT_EQ(valueOf(second, "Origin"), "hand & test");
  EXPECT_EQ(valueOf(second, "DrawAs"), "(none)");  // drawing values live in the style
  // The other instance has no MarkColor: the type's Color (0.2, 0.4, 1.0) applies.
  EXPECT_EQ(otherInstance.style.markColour, (Colour{51, 102, 255}));
  EXPECT_EQ(valueOf(otherInstance, "E"), "(none)");
  ASSERT_EQ(second.points.size(), 2u);
  ASSERT_EQ(second.points[0].attributes.size(), 1u);
  EXPECT_EQ(second.points[0].attributes[0].name, "Channel");
  EXPECT_EQ(second.points[0].attributes[0].value, "7");
  // Definitions made on a type reach the collections below it.
  ASSERT_NE(hits.attdef("E"), nullptr);
  EXPECT_EQ(hits.attdef("E")->extra, "MeV");
  EXPECT_EQ(hits.attdef("E")->desc, "Deposited energy");
}

TEST(HepRepReader, StylesOfLinesAndUnknownDrawAs) {
  const Scene scene = HepRepReader::Read(fixture);
  const auto& tracks = scene.find("Event/Tracks")->style;
  EXPECT_EQ(tracks.drawAs, DrawAs::Line);
  EXPECT_EQ(tracks.colour(), (Colour{255, 0, 0}));
  EXPECT_EQ(tracks.lineWidth, 2.0);
  const auto& blobs = scene.find("Event/Blobs")->style;
  EXPECT_EQ(blobs.drawAs, DrawAs::Other);
  EXPECT_EQ(blobs.drawAsName, "Ellipsoid");
  EXPECT_EQ(blobs.markName, "Box");
  EXPECT_EQ(scene.find("Detector/Box")->style.colour(), (Colour{102, 153, 255}));
}

TEST(HepRepReader, KeepsCoordinatesThatCannotBeDrawn) {
  const Scene scene = HepRepReader::Read(fixture);
  const auto& hits = *scene.find("Event/Hits");
  EXPECT_EQ(hits.primitives[0].points[0].x, 1e300);
  EXPECT_TRUE(std::isnan(hits.primitives[1].points[1].x));
  EXPECT_TRUE(std::isinf(hits.primitives[2].points[0].z));
  EXPECT_EQ(hits.pointCount(), 5u);
}

TEST(HepRepReader, ColoursAndRepeatedTypes) {
  // A path written twice is one collection; colours in either notation, clamped, or ignored
  // when they cannot be read.
  const Scene scene = HepRepReader::Parse(
      R"(<heprep>
           <type name="A"><instance><attvalue name="MarkColor" value="510, 0,-3"/>
             <primitive><point x="1" y="2" z="+3"/></primitive></instance></type>
           <type name="A"><instance><primitive><point x="4" y="5" z="6"/></primitive>
             </instance></type>
           <type name="B"><instance><attvalue name="MarkColor" value="1,0.5,0,1"/>
             <primitive/></instance></type>
           <type name="C"><instance><attvalue name="MarkColor" value="red"/><primitive/>
             </instance></type>
         </heprep>)",
      "inline");
  ASSERT_EQ(scene.collections.size(), 3u);
  EXPECT_EQ(scene.find("A")->primitives.size(), 2u);
  EXPECT_EQ(scene.find("A")->primitives[0].style.markColour, (Colour{255, 0, 0}));
  EXPECT_EQ(scene.find("A")->primitives[0].points[0].z, 3.0);
  EXPECT_EQ(scene.find("B")->style.markColour, (Colour{255, 128, 0}));
  EXPECT_EQ(scene.find("C")->style.markColour, Colour{});
}

TEST(HepRepReader, NumbersReadBackAsTheLibraryReadsThem) {
  const std::vector<std::string> texts = {"0",
                                          "-0",
                                          "0.1",
                                          "-157.569",
                                          "1e+07",
                                          "1e-05",
                                          "2.5E3",
                                          " 7 ",
                                          ".5",
                                          "5.",
                                          "+3",
                                          "123456789012345",
                                          "1234567890123456789",
                                          "0.000000000000000000000001",
                                          "4.9e-324",
                                          "1e400",
                                          "-1e400",
                                          "1e300",
                                          "inf",
                                          "-Infinity"};
  for (const std::string& text : texts) {
    const Scene scene =
        HepRepReader::Parse("<heprep><type name=\"A\"><instance><primitive><point x=\"" + text +
                                "\" y=\"0\" z=\"0\"/></primitive></instance></type></heprep>",
                            "numbers");
    const double x = scene.collections[0].primitives[0].points[0].x;
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_TRUE(x == expected && std::signbit(x) == std::signbit(expected))
        << text << " read as " << x << ", strtod gives " << expected;
  }
  for (const std::string text : {"", "-", "1e", "1.2.3", "0x10", "1,5", "--1", "e5"}) {
    EXPECT_THROW(
        HepRepReader::Parse("<heprep><type name=\"A\"><instance><primitive><point x=\"" + text +
                                "\" y=\"0\" z=\"0\"/></primitive></instance>"
                                "</type></heprep>",
                            "numbers"),
        ReadError)
        << text;
  }
}

TEST(HepRepReader, ReadsTheDetectorGeometry) {
  const Scene scene = HepRepReader::Read(detectorGeometry);
  std::size_t points = 0;
  for (const auto& collection : scene.collections) {
    EXPECT_TRUE(collection.detector) << collection.path;
    points += collection.pointCount();
  }
  EXPECT_EQ(points, 292u);  // grep -c '<heprep:point' data/DetectorGeometry.heprep
  ASSERT_NE(scene.find("Detector/Tracker0/Station1"), nullptr);
  EXPECT_EQ(scene.find("Detector/Tracker0")->style.drawAs, DrawAs::Line);
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/display_reader_XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    for (const auto& file : files_) std::remove(file.c_str());
    ::rmdir(path_.c_str());
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << text;
    files_.push_back(full);
    return full;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(HepRepReader, BadInputIsACleanErrorNamingTheFileAndLine) {
  TempDir dir;
  const std::string whole = slurp(detectorGeometry);
  const std::string huge = dir.file("huge.heprep", "");
  ASSERT_EQ(::truncate(huge.c_str(), HepRepReader::maxFileBytes + 1), 0);  // sparse
  std::string deep = "<heprep>";
  for (int i = 0; i < HepRepReader::maxTypeDepth + 1; ++i) deep += "<type name=\"t\"><instance>";
  for (int i = 0; i < HepRepReader::maxTypeDepth + 1; ++i) deep += "</instance></type>";
  deep += "</heprep>";
  struct Case {
    std::string path;
    int line;  // 0: any line, or none
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir.file("text.heprep", "just some text\n"), 1, "not well-formed XML"},
      {dir.file("svg.heprep", "<?xml version=\"1.0\"?>\n<svg>\n</svg>\n"), 2,
       "not a HepRep document: the root element is <svg>"},
      {dir.file("cut.heprep", whole.substr(0, whole.size() / 2)), 0, "truncated"},
      {dir.file("empty.heprep", ""), 0, "the file is empty"},
      {dir.file("blank.heprep", "\n  \n"), 0, "the file is empty"},
      {dir.path(), 0, "is a directory"},
      {dir.path() + "/missing.heprep", 0, "cannot open: No such file or directory"},
      {huge, 0, "MiB a HepRep file is read up to"},
      {dir.file("number.heprep",
                "<heprep>\n<type name=\"A\"><instance><primitive>\n<point x=\"1\" y=\"two\" "
                "z=\"3\"/></primitive></instance></type></heprep>\n"),
       3, "<point> y=\"two\" is not a number"},
      {dir.file("nameless.heprep", "<heprep>\n\n<type><instance/></type></heprep>"), 3,
       "<type> without a name"},
      {dir.file("deep.heprep", deep), 1, "types nested deeper than"},
      {dir.file("two.heprep", "<heprep/>\n<heprep/>"), 2, "a second root element"},
  };
  for (const Case& c : cases) {
    try {
      HepRepReader::Read(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const ReadError& error) {
      const std::string message = error.what();
      const std::string prefix = c.path + (c.line ? ":" + std::to_string(c.line) + ": " : "");
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      if (c.line) {
        EXPECT_EQ(error.line(), c.line) << message;
      }
      EXPECT_EQ(error.file(), c.path);
    }
  }
}

}  // namespace
