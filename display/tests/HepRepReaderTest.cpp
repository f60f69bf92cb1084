/*
 * Runs the reader on a nested fixture, on the detector geometry and on documents built in the
 * tests, and checks both the scenes it gives and the ReadErrors it throws. Read() takes a path,
 * Parse() takes text and a source name for messages, and ReadAll() gives one scene for each HepRep
 * entry of an archive. Helpers build gzip and zip bytes in memory, and TempDir puts inputs on disk
 * where a test needs a path. What find() and attribute() return points into the scene, so a test
 * keeps the scene in a variable while it looks.
 */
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
#include <zlib.h>

#include "display/PackedFile.h"
#include "display/Utf8Text.h"

namespace {

using Display::Colour;
using Display::DrawAs;
using Display::HepRepReader;
using Display::ReadError;
using Display::Scene;

const std::string fixture = std::string(TAVO_TESTDATA_DIR) + "/nested.heprep";
// Also serves, cut in half, as the truncated document of the bad-input test.
const std::string detectorGeometry = std::string(TAVO_SOURCE_DIR) + "/data/DetectorGeometry.heprep";

// A gzip stream of text, as gzip writes one.
std::string gzipped(const std::string& text) {
  // Zeroed, so that zlib uses its own allocation functions.
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for the worst case, so a single deflate() call with Z_FINISH can end the stream; the
  // string is cut to the bytes really written afterwards.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip archive of the entries (name, text), deflated or stored, as zipfile writes one.
std::string zipped(const std::vector<std::pair<std::string, std::string>>& entries,
                   bool deflated = true) {
  // Appends the low bytes of value, lowest first, as zip stores numbers: 0x04034b50 in four bytes
  // becomes 50 4B 03 04, which reads "PK" 03 04.
  const auto le = [](std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
  };
  // Local headers and data go straight into archive while the central directory grows beside it,
  // because the directory has to follow the last entry.
  std::string archive, directory;
  for (const auto& [name, text] : entries) {
    std::string data = text;
    if (deflated) {
      z_stream z{};
      // Negative window bits give a bare deflate stream, without the header and checksum that zip
      // keeps in its own fields.
      deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      data.assign(deflateBound(&z, text.size()) + 16, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      z.avail_in = static_cast<uInt>(text.size());
      z.next_out = reinterpret_cast<Bytef*>(&data[0]);
      z.avail_out = static_cast<uInt>(data.size());
      deflate(&z, Z_FINISH);
      data.resize(z.total_out);
      deflateEnd(&z);
    }
    // Taken over the uncompressed text, whether the entry is deflated or stored.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    // Must be read before this entry's header is appended, so that the directory points at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    // Structured bindings are captured through references of their own (clang 14).
    const std::string& entryText = text;
    const std::string& entryName = name;
    // The 26 bytes both headers share, in the same order: version, flags, method (8 deflated, 0
    // stored), time and date, checksum, packed size, full size, name length and extra length. A
    // change here moves the fixed offsets that the damaged-archive test patches.
    const auto common = [&](std::string& out) {
      le(out, 20, 2), le(out, 0, 2), le(out, deflated ? 8 : 0, 2), le(out, 0, 4);
      le(out, crc, 4), le(out, static_cast<std::uint32_t>(data.size()), 4);
      le(out, static_cast<std::uint32_t>(entryText.size()), 4);
      le(out, static_cast<std::uint32_t>(entryName.size()), 2), le(out, 0, 2);
    };
    le(archive, 0x04034b50, 4), common(archive), archive += name, archive += data;
    // A directory entry has one more two-byte version field before the shared part, then ten bytes
    // of fields left at zero and the offset of the local header.
    le(directory, 0x02014b50, 4), le(directory, 20, 2), common(directory);
    le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 4);
    le(directory, offset, 4), directory += name;
  }
  const auto start = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  // The end record, 22 bytes without a comment: the entry count stands in it twice, once for this
  // disk and once for the whole archive, followed by the directory's size and start.
  le(archive, 0x06054b50, 4), le(archive, 0, 2), le(archive, 0, 2);
  le(archive, static_cast<std::uint32_t>(entries.size()), 2);
  le(archive, static_cast<std::uint32_t>(entries.size()), 2);
  le(archive, static_cast<std::uint32_t>(directory.size()), 4), le(archive, start, 4);
  le(archive, 0, 2);
  return archive;
}

// Reads in binary, so offsets and sizes match the file. A path that cannot be opened gives an
// empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An absent attribute becomes "(none)", so a test can expect absence as plain text and never
// follows a null pointer.
std::string valueOf(const Display::Primitive& primitive, const char* name) {
  const Display::Attribute* attribute = primitive.attribute(name);
  return attribute ? std::string(attribute->value) : "(none)";
}

// A parent comes before its children, and siblings keep the order of the document. Depth counts
// from 0 at a top type, so Event/Hits has 1.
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

// A value is taken from the nearest place that sets it: the primitive, then its instance, then the
// types and instances above. The fixture's three hits lie in two instances, so they show what one
// instance's values reach and what they leave alone.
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
  // A point lists just its own values; E and Origin, which its primitive has, are not repeated on
  // it.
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
  // A DrawAs word the reader has no shape for is not an error: the style says Other and drawAsName
  // keeps the word.
  EXPECT_EQ(blobs.drawAs, DrawAs::Other);
  EXPECT_EQ(blobs.drawAsName, "Ellipsoid");
  EXPECT_EQ(blobs.markName, "Box");
  EXPECT_EQ(scene.find("Detector/Box")->style.colour(), (Colour{102, 153, 255}));
}

// Reading does not filter coordinates; what cannot be drawn is left for later stages to deal with.
// The NaN needs isnan(), because it compares unequal even to itself.
TEST(HepRepReader, KeepsCoordinatesThatCannotBeDrawn) {
  const Scene scene = HepRepReader::Read(fixture);
  const auto& hits = *scene.find("Event/Hits");
  EXPECT_EQ(hits.primitives[0].points[0].x, 1e300);
  EXPECT_TRUE(std::isnan(hits.primitives[1].points[1].x));
  EXPECT_TRUE(std::isinf(hits.primitives[2].points[0].z));
  // Points with undrawable coordinates are counted like the others.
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
  // Four type elements but three collections, since the second A adds its primitive to the first.
  ASSERT_EQ(scene.collections.size(), 3u);
  EXPECT_EQ(scene.find("A")->primitives.size(), 2u);
  // Whole numbers are taken as 0 to 255 and clamped, so 510 becomes 255 and -3 becomes 0; the
  // blank after the comma does no harm.
  EXPECT_EQ(scene.find("A")->primitives[0].style.markColour, (Colour{255, 0, 0}));
  EXPECT_EQ(scene.find("A")->primitives[0].points[0].z, 3.0);
  // As fractions, 0.5 is 127.5 and rounds to 128. The fourth number is accepted and leaves the
  // colour unchanged.
  EXPECT_EQ(scene.find("B")->style.markColour, (Colour{255, 128, 0}));
  // A colour word is not read, so the mark colour stays at its default.
  EXPECT_EQ(scene.find("C")->style.markColour, Colour{});
}

TEST(HepRepReader, NumbersReadBackAsTheLibraryReadsThem) {
  // Besides plain forms these hold the hard cases: a negative zero, more digits than a double
  // keeps exactly, the smallest value above zero, and exponents that overflow to infinity.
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
    // The sign is compared separately because -0 == 0 holds, and the equality alone would let a
    // lost minus sign pass.
    EXPECT_TRUE(x == expected && std::signbit(x) == std::signbit(expected))
        << text << " read as " << x << ", strtod gives " << expected;
  }
  // strtod is no measure for these: it would read "1e" as 1 and "1.2.3" as 1.2 and stop there. The
  // reader must use up the whole text or refuse it.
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
  // The file holds nothing but geometry, so one collection not marked as detector means that the
  // rule for telling them apart has broken.
  for (const auto& collection : scene.collections) {
    EXPECT_TRUE(collection.detector) << collection.path;
    points += collection.pointCount();
  }
  EXPECT_EQ(points, 292u);  // grep -c '<heprep:point' data/DetectorGeometry.heprep
  ASSERT_NE(scene.find("Detector/Tracker0/Station1"), nullptr);
  EXPECT_EQ(scene.find("Detector/Tracker0")->style.drawAs, DrawAs::Line);
}

// A directory under /tmp that lives as long as the object. The destructor removes the files made
// through file() and then the directory; rmdir fails on a directory that is not empty, so a test
// must itself remove whatever it creates there by other means.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/display_reader_XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    for (const auto& file : files_) std::remove(file.c_str());
    ::rmdir(path_.c_str());
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string full = path_ + "/" + name;
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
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
  // One byte over the limit; the size is set without writing that much data.
  ASSERT_EQ(::truncate(huge.c_str(), HepRepReader::kMaxFileBytes + 1), 0);  // sparse
  std::string deep = "<heprep>";
  // One level more than allowed, with each type inside an instance of the one above. The tags are
  // closed properly, so depth is the only thing wrong with the document.
  for (int i = 0; i < HepRepReader::kMaxTypeDepth + 1; ++i) deep += "<type name=\"t\"><instance>";
  for (int i = 0; i < HepRepReader::kMaxTypeDepth + 1; ++i) deep += "</instance></type>";
  deep += "</heprep>";
  struct Case {
    std::string path;
    int line;  // 0: any line, or none
    std::string says;
  };
  // The files are written while this list is built, so all of them exist before the first case
  // runs.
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
      // With a line the message has to begin "path:2: ", for instance; with 0 only the path is
      // required, as for a file that cannot be opened.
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

// A document of types A (event) with primitives whose attributes are set as given.
std::string document(const std::string& body) {
  // Elements carry the heprep: prefix here and have none in the inline documents above, so the
  // tests cover both spellings. The namespace name is arbitrary.
  return "<heprep:heprep xmlns:heprep=\"x\">" + body + "</heprep:heprep>";
}

// Each case puts Visibility on the type, the instance or the primitive of A, and gives B, a type
// inside A's instance, one primitive without a value of its own. The nearest value decides.
TEST(HepRepReader, VisibilityHidesWhatItReachesAndCountsIt) {
  const auto value = [](const char* name, const char* v) {
    return std::string("<heprep:attvalue name=\"") + name + "\" value=\"" + v + "\"/>";
  };
  const auto point = std::string("<heprep:point x=\"1\" y=\"2\" z=\"3\"/>");
  struct Case {
    std::string typeValue, instanceValue, primitiveValue;
    bool shown;
    bool childShown;  // a type below the instance: it inherits the type's and instance's value
  };
  // Letter case and blanks around the word do not matter, so "False" and " 0 " both hide. In the
  // fifth case the type says false and A's primitive says true: A keeps its primitive with
  // hiddenCount 0, while B inherits false and has no primitives and hiddenCount 1.
  const std::vector<Case> cases = {
      {"", "", "", true, true},
      {value("Visibility", "false"), "", "", false, false},
      {"", value("Visibility", "False"), "", false, false},
      {"", "", value("Visibility", " 0 "), false, true},
      {value("Visibility", "false"), "", value("Visibility", "true"), true, false},
      {"", value("Visibility", "0"), value("Visibility", "1"), true, false},
      {value("Visibility", "true"), "", "", true, true},
  };
  for (const Case& c : cases) {
    const Scene scene = HepRepReader::Parse(
        document("<heprep:type name=\"A\">" + c.typeValue + "<heprep:instance>" + c.instanceValue +
                 "<heprep:primitive>" + c.primitiveValue + point +
                 "</heprep:primitive><heprep:type name=\"B\"><heprep:instance><heprep:primitive>" +
                 point + "</heprep:primitive></heprep:instance></heprep:type>" +
                 "</heprep:instance></heprep:type>"),
        "v.heprep");
    // A collection stays in the scene even when its only primitive is hidden.
    const auto& a = *scene.find("A");
    const auto& b = *scene.find("A/B");
    SCOPED_TRACE(c.typeValue + c.instanceValue + c.primitiveValue);
    EXPECT_EQ(a.primitives.size(), c.shown ? 1u : 0u);
    EXPECT_EQ(a.hiddenCount, c.shown ? 0u : 1u);
    EXPECT_EQ(b.primitives.size(), c.childShown ? 1u : 0u);
    EXPECT_EQ(b.hiddenCount, c.childShown ? 0u : 1u);
    // Visibility is used up by the reader and is not listed among the values to show.
    if (!a.primitives.empty()) EXPECT_EQ(a.primitives[0].attribute("Visibility"), nullptr);
  }
}

// The top type decides, and the types below follow it: World is detector because it lies under
// Detector Geometry, and Event/Detector is not because it lies under Event. DetectorHits shows
// that beginning with the word is not enough.
TEST(HepRepReader, DetectorToldByTheDocumentsStructure) {
  const Scene scene = HepRepReader::Parse(
      document("<heprep:type name=\"Detector Geometry\"><heprep:type name=\"World\"/>"
               "</heprep:type><heprep:type name=\"Detector\"/><heprep:type name=\"DetectorHits\"/>"
               "<heprep:type name=\"Event\"><heprep:type name=\"Detector\"/></heprep:type>"),
      "d.heprep");
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& c : scene.collections) found.emplace_back(c.path, c.detector);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, bool>>{{"Detector Geometry", true},
                                                              {"Detector Geometry/World", true},
                                                              {"Detector", true},
                                                              {"DetectorHits", false},
                                                              {"Event", false},
                                                              {"Event/Detector", false}}));
}

TEST(HepRepReader, OutlineShapesAndRadii) {
  struct Case {
    const char* word;
    DrawAs drawAs;
  };
  // The lower-case "prism" shows that the word is matched without regard to case, while drawAsName
  // keeps it as written.
  for (const Case& c : {Case{"Polygon", DrawAs::Polygon}, Case{"prism", DrawAs::Prism},
                        Case{"Cylinder", DrawAs::Cylinder}, Case{"Ellipsoid", DrawAs::Other}}) {
    const Scene scene = HepRepReader::Parse(
        document(std::string("<heprep:type name=\"V\"><heprep:attvalue name=\"DrawAs\" value=\"") +
                 c.word +
                 "\"/><heprep:attvalue name=\"LineColor\" value=\"1,2,3\"/>"
                 "<heprep:attvalue name=\"Radius1\" value=\"25.5\"/><heprep:instance>"
                 "<heprep:primitive><heprep:attvalue name=\"Radius2\" value=\"40\"/>"
                 "<heprep:point x=\"0\" y=\"0\" z=\"-5\"/><heprep:point x=\"0\" y=\"0\" z=\"5\"/>"
                 "</heprep:primitive></heprep:instance></heprep:type>"),
        "s.heprep");
    const Display::Primitive& p = scene.find("V")->primitives.at(0);
    SCOPED_TRACE(c.word);
    EXPECT_EQ(p.style.drawAs, c.drawAs);
    EXPECT_EQ(p.style.drawAsName, c.word);
    // The first radius is set on the type and the second on the primitive; both end up in the
    // primitive's style.
    EXPECT_EQ(p.style.radius1, 25.5);
    EXPECT_EQ(p.style.radius2, 40.0);
    // Polygon, prism and cylinder are outline shapes; Other, used here for the ellipsoid, is not.
    EXPECT_EQ(p.style.outlined(), c.drawAs != DrawAs::Other);
    // Small whole numbers are not mistaken for fractions: 1,2,3 stays 1,2,3, although a 1 written
    // beside 0.5 means full strength.
    EXPECT_EQ(p.style.lineColour, (Colour{1, 2, 3}));
    EXPECT_EQ(p.attribute("Radius1"), nullptr);  // a shape's size, not a value to show
  }
}

TEST(HepRepReader, InheritedValuesAreSharedNotCopied) {
  std::string body = "<heprep:type name=\"A\"><heprep:attvalue name=\"Note\" value=\"" +
                     std::string(500, 'n') + "\"/><heprep:instance>";
  for (int i = 0; i < 3; ++i)
    body += "<heprep:primitive><heprep:point x=\"1\" y=\"2\" z=\"3\"/></heprep:primitive>";
  body += "</heprep:instance></heprep:type>";
  // Declared outside the inner block so that it outlives the scene it is copied from.
  Scene copy;
  {
    const Scene scene = HepRepReader::Parse(document(body), "a.heprep");
    const auto& primitives = scene.find("A")->primitives;
    ASSERT_EQ(primitives.size(), 3u);
    // Compares addresses, not text: equal strings would also pass if each primitive had its own
    // copy.
    EXPECT_EQ(primitives[0].attribute("Note")->value.data(),
              primitives[2].attribute("Note")->value.data());
    copy = scene;
  }
  // A copy keeps the text alive after the scene it was copied from is gone.
  EXPECT_EQ(copy.find("A")->primitives[1].attribute("Note")->value, std::string(500, 'n'));
}

TEST(HepRepReader, TextIsValidUtf8AndCutToItsLength) {
  // The ellipsis and the replacement character take three bytes each, which is where the sums in
  // the cases below come from, as the limit counts bytes and not characters.
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string written;  // as in the file (already XML-escaped where needed)
    std::string read;     // the value the scene gives
  };
  const std::string longClean(Display::kMaxValueBytes + 100, 'v');
  // Made of two-byte characters only, so each character starts at an even offset.
  const std::string longAccents = [] {
    std::string s;
    while (s.size() < Display::kMaxValueBytes + 10) s += "\xC3\xA9";  // é
    return s;
  }();
  // A cut value keeps at most kMaxValueBytes - 3 bytes of text, so that the ellipsis still fits.
  // For the accents that is an odd number and would split a character, so the cut falls one byte
  // earlier. In the last case the repaired byte would end at kMaxValueBytes - 2, leaving too
  // little room for the ellipsis, so it is dropped.
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad " + fffd + " byte"},
      {"cut \xE2\x82", "cut " + fffd},
      {"over\xC0\xAFlong", "over" + fffd + fffd + "long"},
      {"escape &#x1b;[31m red", "escape " + fffd + "[31m red"},
      {"bell &#7; tab &#9;", "bell " + fffd + " tab \t"},
      {longClean, std::string(Display::kMaxValueBytes - 3, 'v') + ellipsis},
      // Cut between two-byte characters, never inside one.
      {longAccents, longAccents.substr(0, Display::kMaxValueBytes - 4) + ellipsis},
      {longClean + "\xFF", std::string(Display::kMaxValueBytes - 3, 'v') + ellipsis},
      // Found by the fuzzer: a repair just before the cut made the value too long.
      {std::string(Display::kMaxValueBytes - 5, 'v') + "\xFF" + longClean,
       std::string(Display::kMaxValueBytes - 5, 'v') + ellipsis},
  };
  for (const Case& c : cases) {
    // The type's name has a bad byte too, which shows that names and paths are repaired in the
    // same way as values.
    const Scene scene = HepRepReader::Parse(
        document("<heprep:type name=\"T\xFF\"><heprep:instance><heprep:primitive>"
                 "<heprep:attvalue name=\"N\" value=\"" +
                 c.written +
                 "\"/><heprep:point x=\"1\" y=\"2\" z=\"3\"/></heprep:primitive>"
                 "</heprep:instance></heprep:type>"),
        "u.heprep");
    ASSERT_EQ(scene.collections.size(), 1u);
    EXPECT_EQ(scene.collections[0].path, "T" + fffd);
    const Display::Attribute* a = scene.collections[0].primitives.at(0).attribute("N");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->value), c.read) << c.written.substr(0, 40);
    EXPECT_LE(a->value.size(), Display::kMaxValueBytes);
    EXPECT_TRUE(Display::Utf8Text::IsClean(a->value));
  }
}

TEST(HepRepReader, TerminalTextHasNoControlCharacters) {
  using Display::Utf8Text::ForTerminal;
  // Control characters come out as visible escapes, so text from a file cannot move the cursor or
  // change colours when it is printed.
  EXPECT_EQ(ForTerminal("a\x1b[2Jb\n\t\x7f"), "a\\x1B[2Jb\\n\\t\\x7F");
  // The literal is split because a hex escape takes in every hex digit that follows, and the 6
  // would become part of it. The two bytes are one valid character, U+009B, so it is shown by its
  // code point; the lone 0xFF below is no character and is shown as a byte.
  EXPECT_EQ(ForTerminal("c1 \xC2\x9B"
                        "6n"),
            "c1 \\u{9B}6n");
  EXPECT_EQ(ForTerminal("bad \xFF"), "bad \\xFF");
  // The dots come on top of the limit: 100 characters are kept and the result has 103.
  EXPECT_EQ(ForTerminal(std::string(300, 'x'), 100), std::string(100, 'x') + "...");
}

// The 50 values on the type reach all 200 primitives, so a short text stands for 10000 inherited
// values.
TEST(HepRepReader, ADocumentsPointsAndMemoryAreBounded) {
  std::string many = "<heprep:type name=\"A\">";
  for (int i = 0; i < 50; ++i)
    many += "<heprep:attvalue name=\"V" + std::to_string(i) + "\" value=\"x\"/>";
  many += "<heprep:instance>";
  for (int i = 0; i < 200; ++i)
    many += "<heprep:primitive><heprep:point x=\"1\" y=\"2\" z=\"3\"/></heprep:primitive>";
  many += "</heprep:instance></heprep:type>";
  const std::string text = document(many);
  // Read once with the default limits, so the failures below can only come from the limits passed
  // in.
  EXPECT_EQ(HepRepReader::Parse(text, "m.heprep").find("A")->primitives.size(), 200u);
  struct Case {
    Display::ReadLimits limits;
    const char* says;
  };
  // Each case makes one limit tight and leaves the other wide: 200 points against 100, then 100000
  // bytes of memory. The message gives whole MiB, and 100000 bytes round down to 0.
  for (const Case& c : {Case{{100, std::size_t{1} << 30}, "more than 100 points"},
                        Case{{1000000, 100000}, "needs more than 0 MiB to hold"}}) {
    try {
      HepRepReader::Parse(text, "m.heprep", c.limits);
      ADD_FAILURE() << c.says;
    } catch (const ReadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind("m.heprep:1: ", 0), 0u) << error.what();
    }
  }
}

TEST(HepRepReader, PackedFilesReadAsThePlainOne) {
  TempDir dir;
  const std::string plain = slurp(fixture);
  const Scene expected = HepRepReader::Read(fixture);
  // Compares paths and point counts, not each value. A failed ASSERT leaves only this lambda, and
  // the test carries on.
  const auto same = [&](const Scene& scene) {
    ASSERT_EQ(scene.collections.size(), expected.collections.size());
    for (std::size_t i = 0; i < scene.collections.size(); ++i) {
      EXPECT_EQ(scene.collections[i].path, expected.collections[i].path);
      EXPECT_EQ(scene.collections[i].pointCount(), expected.collections[i].pointCount());
    }
  };
  const std::string gz = dir.file("OSKEEvent_1_2_3.heprep.gz", gzipped(plain));
  same(HepRepReader::Read(gz));
  // Concatenated members are one stream, as gunzip reads them.
  const std::string half = plain.substr(0, plain.size() / 2);
  same(HepRepReader::Read(
      dir.file("two.heprep.gz", gzipped(half) + gzipped(plain.substr(half.size())))));
  for (const bool deflated : {true, false}) {
    const std::string zip = dir.file(deflated ? "deflated.zip" : "stored.zip",
                                     zipped({{"OSKEEvent_1_2_3.heprep", plain},
                                             {"README.txt", "not an event"},
                                             {"sub/", ""},
                                             {"OSKEEvent_1_2_4.heprep", plain}},
                                            deflated));
    // Of the four entries the text file and the directory are passed over without an error.
    const std::vector<Scene> scenes = HepRepReader::ReadAll(zip);
    ASSERT_EQ(scenes.size(), 2u);
    same(scenes[0]);
    same(scenes[1]);
    // A scene from an archive is named by the archive's path, a colon and the entry's name.
    EXPECT_EQ(scenes[1].source, zip + ":OSKEEvent_1_2_4.heprep");
  }
}

TEST(HepRepReader, DamagedOrHostilePackedFilesAreCleanErrors) {
  TempDir dir;
  const std::string plain = slurp(fixture);
  const std::string gz = gzipped(plain);
  const std::string zip = zipped({{"OSKEEvent_1_2_3.heprep", plain}});
  std::string badCrc = zip;
  badCrc[14] = static_cast<char>(badCrc[14] ^ 1);  // the local header's copy is not read
  // Start of the only directory entry. The patches below count from here: the method is at 10, the
  // checksum at 16, the full size at 24 and the header offset at 42.
  const std::size_t central = zip.find("PK\x01\x02");
  badCrc = zip;
  badCrc[central + 16] = static_cast<char>(badCrc[central + 16] ^ 1);
  std::string liar = zip;  // says it inflates to fewer bytes than it does
  liar[central + 24] = static_cast<char>(liar[central + 24] - 1);
  std::string method = zip;
  method[central + 10] = 12;  // bzip2
  std::string outside = zip;
  outside[central + 42] = static_cast<char>(0x7F);  // header offset past the end
  struct Case {
    std::string name, bytes, says;
  };
  // Each case damages one thing and leaves the rest intact, so the message can be tied to it.
  // Dropping 30 bytes from the zip takes away the whole 22-byte end record, and the junk keeps
  // gzip's first two bytes so that it is still taken for gzip.
  const std::vector<Case> cases = {
      {"cut.heprep.gz", gz.substr(0, gz.size() / 2), "ends early (is the file truncated?)"},
      {"junk.heprep.gz", "\x1f\x8b" + std::string(40, 'j'), "not valid compressed data"},
      {"cut.zip", zip.substr(0, zip.size() - 30), "no end of its directory"},
      {"crc.zip", badCrc, "checksum does not match"},
      {"liar.zip", liar, "inflates to more than the"},
      {"method.zip", method, "method 12, which is not read"},
      {"outside.zip", outside, "no entry header where the directory says"},
      {"none.zip", zipped({{"notes.txt", "hello"}}), "without HepRep files"},
      {"empty.zip", zipped({}), "without HepRep files"},
      {"inner.zip", zipped({{"OSKEEvent_1_2_3.heprep", "<heprep>\n<type/></heprep>"}}),
       "inner.zip:OSKEEvent_1_2_3.heprep:2: <type> without a name"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name, c.bytes);
    try {
      HepRepReader::ReadAll(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const ReadError& error) {
      const std::string message = error.what();
      // Even an error inside an entry starts with the path of the archive on disk; the entry's
      // name and the line follow.
      EXPECT_EQ(message.rfind(path, 0), 0u) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
  // Inflating stops at the bound, whatever the stream would give.
  const std::string bomb = gzipped(std::string(4 << 20, '\0'));
  // Four MiB of zeros pack into less than 10000 bytes, so the size of the input says nothing about
  // the size of the output.
  EXPECT_LT(bomb.size(), 10000u);
  try {
    Display::Gunzip(bomb, 1 << 20, "bomb.heprep.gz");
    ADD_FAILURE() << "inflated past the bound";
  } catch (const ReadError& error) {
    EXPECT_NE(std::string(error.what()).find("inflates to more than 1 MiB"), std::string::npos)
        << error.what();
  }
  const Display::ZipArchive archive(zipped({{"big.heprep", std::string(2 << 20, ' ')}}), "a.zip");
  // The directory states the true size of 2 MiB here, and the entry is still refused because the
  // caller's bound is 1 MiB.
  EXPECT_THROW(archive.Inflate(archive.entries()[0], 1 << 20), ReadError);
}

TEST(HepRepReader, OnlyRegularFilesAreOpenedAndNeverBlock) {
  TempDir dir;
  // Named like a proper event file, so only its kind can be the reason for refusing it. It is not
  // made through dir.file(), so the test unlinks it itself before the directory is removed.
  const std::string fifo = dir.path() + "/OSKEEvent_1_2_3.heprep";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    HepRepReader::Read(fifo);  // with no writer, a blocking open would never return
    ADD_FAILURE() << "a FIFO was read";
  } catch (const ReadError& error) {
    EXPECT_NE(std::string(error.what()).find("is not a regular file (a FIFO)"), std::string::npos)
        << error.what();
  }
  ::unlink(fifo.c_str());
}

}  // namespace
