/*
 * Pins down the exact bytes HepRepXMLWriter puts in its files and the messages it prints on
 * stdout. Most tests pass a list of writer calls to the fixture's document(), which opens a file
 * in a per-test scratch directory, makes the calls, closes the writer and returns file text and
 * captured stdout. Expected files are put together from the header, footer and line helpers below,
 * so a change in indentation or line breaks shows up as a failure. Tests of failed opens, failed
 * writes and reuse drive a writer directly, because there the order of open, calls and close is
 * itself under test. The two that need a process-wide limit or might hang run in a child process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "event-viewer/HepRepXMLWriter.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exactly three lines: the last two literals join into one, because the first of them ends in a
// space rather than a line break. Tests that index into the lines of a file depend on this count.
const std::string kHeader =
    "<?xml version=\"1.0\" ?>\n"
    "<heprep:heprep xmlns:heprep=\"http://www.slac.stanford.edu/~perl/heprep/\"\n"
    "  xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
    "xsi:schemaLocation=\"HepRep.xsd\">\n";
const std::string kFooter = "</heprep:heprep>\n";
// Name carried by the types the writer adds itself when a requested depth skips levels.
const std::string kLayer = "Layer Inserted by HepRepXMLWriter";

using Calls = std::function<void(HepRepXMLWriter&)>;

using TavoTest::readFile;

// Splits at line breaks and drops them; a final line break adds no empty entry. Expected lines
// must therefore be compared without their trailing newline.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Goes through the shell, so the path must not contain a single quote. A missing xmllint also
// gives a nonzero status and makes the check fail rather than pass unnoticed.
bool wellFormed(const fs::path& path) {
  const std::string command = "xmllint --noout '" + path.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Includes the line break, so results can be joined into a body; callers that search in the output
// of lines() cut the last character off.
std::string typeLine(int spaces, const std::string& name) {
  return std::string(spaces, ' ') + "<heprep:type version=\"null\" name=\"" + name + "\">\n";
}

// The two lines of an attribute value written inside a single open instance.
std::string instanceValue(const std::string& name, const std::string& value) {
  // Six spaces fit a value in the instance of a depth 0 type: type at 2, instance at 4, content at
  // 6. The value text goes on a line of its own, two spaces deeper.
  return "      <heprep:attvalue showLabel=\"NONE\" name=\"" + name + "\"\n" + "        value=\"" +
         value + "\"/>\n";
}

// Gives each test its own directory, so file names may repeat between tests but not between the
// cases of one test that should stay apart.
class HepRepXMLWriterTest : public testing::Test {
 protected:
  // The document as read back from disk, and whatever was printed on stdout while it was written.
  struct Result {
    std::string file;
    std::string out;
  };

  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; the string
    // holds the real directory name only after the call.
    std::string pattern = (fs::temp_directory_path() / "heprep-writer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the calls between open and close; the document must come out well-formed.
  Result document(const Calls& calls, const std::string& name = "doc.heprep") {
    const fs::path path = dir / name;
    testing::internal::CaptureStdout();
    {
      // The inner scope destroys the writer before the capture ends, so output from its
      // constructor or destructor would also land in Result::out.
      HepRepXMLWriter writer;
      writer.open(path.c_str());
      calls(writer);
      writer.close();
    }
    Result result;
    result.out = testing::internal::GetCapturedStdout();
    result.file = readFile(path);
    // A non-fatal check, so the result is still returned and the caller's text comparison can show
    // where the document differs.
    EXPECT_TRUE(wellFormed(path)) << result.file;
    return result;
  }

  fs::path dir;
};

// One small document in full, covering the main element kinds together. The colour shows scaling
// by 255 with the fraction cut off: 0.5 gives 127.5 and is written as 127. Coordinates lose
// trailing zeros, so -2.0 becomes -2.
TEST_F(HepRepXMLWriterTest, WorkedExampleByteForByte) {
  const Result result = document([](HepRepXMLWriter& w) {
    w.addType("TOFPoints", 0);
    w.addInstance();
    w.addAttValue("DrawAs", "Point");
    w.addAttValue("MarkColor", 1.0, 0.5, 0.0);
    w.addPrimitive();
    w.addPoint(1.5, -2.0, 100.0);
  });
  EXPECT_EQ(result.file, kHeader +
                             "  <heprep:type version=\"null\" name=\"TOFPoints\">\n"
                             "    <heprep:instance>\n"
                             "      <heprep:attvalue showLabel=\"NONE\" name=\"DrawAs\"\n"
                             "        value=\"Point\"/>\n"
                             "      <heprep:attvalue showLabel=\"NONE\" name=\"MarkColor\"\n"
                             "        value=\"255,127,0\"/>\n"
                             "      <heprep:primitive>\n"
                             "        <heprep:point x=\"1.5\" y=\"-2\" z=\"100\">\n"
                             "        </heprep:point>\n"
                             "      </heprep:primitive>\n"
                             "    </heprep:instance>\n"
                             "  </heprep:type>\n" +
                             kFooter);
  EXPECT_EQ(result.out, "");
}

// Each case compares a whole file. With an instance open in each enclosing type, a type at depth d
// is indented by 2 + 4d spaces: 2, 6, 10, 14. Its instance sits two spaces deeper and a primitive
// two more.
TEST_F(HepRepXMLWriterTest, ElementNestingAndIndentation) {
  const std::string longName(300, 'x');
  struct Case {
    const char* label;
    Calls calls;
    // Only the text between header and footer; the loop below adds both.
    std::string body;
  };
  const Case cases[] = {
      {"missing layers are inserted, each with an open instance",
       [](HepRepXMLWriter& w) {
         // Going from depth 0 to 3 leaves depths 1 and 2 empty. Both get a layer with an instance,
         // which puts D at 2 + 4 * 3 = 14 spaces.
         w.addType("A", 0);
         w.addInstance();
         w.addType("D", 3);
       },
       typeLine(2, "A") + "    <heprep:instance>\n" + typeLine(6, kLayer) +
           "        <heprep:instance>\n" + typeLine(10, kLayer) +
           "            <heprep:instance>\n" + typeLine(14, "D") +
           "              </heprep:type>\n"
           "            </heprep:instance>\n"
           "          </heprep:type>\n"
           "        </heprep:instance>\n"
           "      </heprep:type>\n"
           "    </heprep:instance>\n"
           "  </heprep:type>\n"},
      {"a new name at a shallower depth closes every deeper element first",
       [](HepRepXMLWriter& w) {
         // Two closings are at work here. C, one level below B, first ends B's open point and
         // primitive but stays inside B's instance; Z at depth 0 then ends C, B and A from the
         // inside out.
         w.addType("A", 0);
         w.addInstance();
         w.addType("B", 1);
         w.addInstance();
         w.addPrimitive();
         w.addPoint(1, 2, 3);
         w.addType("C", 2);
         w.addInstance();
         w.addType("Z", 0);
       },
       typeLine(2, "A") + "    <heprep:instance>\n" + typeLine(6, "B") +
           "        <heprep:instance>\n"
           "          <heprep:primitive>\n"
           "            <heprep:point x=\"1\" y=\"2\" z=\"3\">\n"
           "            </heprep:point>\n"
           "          </heprep:primitive>\n" +
           typeLine(10, "C") +
           "            <heprep:instance>\n"
           "            </heprep:instance>\n"
           "          </heprep:type>\n"
           "        </heprep:instance>\n"
           "      </heprep:type>\n"
           "    </heprep:instance>\n"
           "  </heprep:type>\n" +
           typeLine(2, "Z") + "  </heprep:type>\n"},
      {"the same name continues the open type and its instance",
       [](HepRepXMLWriter& w) {
         // Repeating the name closes the primitive but neither the type nor its instance, so the
         // value n lands in the first instance at six spaces. Only the explicit addInstance ends
         // that instance and starts a second one.
         w.addType("A", 0);
         w.addInstance();
         w.addPrimitive();
         w.addType("A", 0);
         w.addAttValue("n", 1);
         w.addInstance();
       },
       typeLine(2, "A") +
           "    <heprep:instance>\n"
           "      <heprep:primitive>\n"
           "      </heprep:primitive>\n" +
           instanceValue("n", "1") +
           "    </heprep:instance>\n"
           "    <heprep:instance>\n"
           "    </heprep:instance>\n"
           "  </heprep:type>\n"},
      {"long names are compared whole",
       [&longName](HepRepXMLWriter& w) {
         // The names are 301 characters long and differ in the last one only. A comparison of a
         // shortened prefix would take the third call as a continuation and write one type instead
         // of two.
         w.addType((longName + "a").c_str(), 0);
         w.addType((longName + "a").c_str(), 0);
         w.addType((longName + "b").c_str(), 0);
       },
       typeLine(2, longName + "a") + "  </heprep:type>\n" + typeLine(2, longName + "b") +
           "  </heprep:type>\n"},
      {"a negative depth is depth 0",
       [](HepRepXMLWriter& w) {
         // B follows directly on A's type, with no instance between them, so it is indented by 4
         // spaces and not by 6. Instances are added for inserted layers, not for a type the caller
         // opened.
         w.addType("A", -3);
         w.addType("B", 1);
       },
       typeLine(2, "A") + typeLine(4, "B") +
           "    </heprep:type>\n"
           "  </heprep:type>\n"},
      {"an empty name where no type is open writes nothing",
       [](HepRepXMLWriter& w) {
         // Depth 1 is the next free level, so no layer is missing. A's instance stays open and
         // takes the primitive.
         w.addType("A", 0);
         w.addInstance();
         w.addType("", 1);
         w.addPrimitive();
       },
       typeLine(2, "A") + "    <heprep:instance>\n"
                          "      <heprep:primitive>\n"
                          "      </heprep:primitive>\n"
                          "    </heprep:instance>\n"
                          "  </heprep:type>\n"},
      {"an empty name still inserts the missing layers",
       [](HepRepXMLWriter& w) {
         // Depth 2 skips depth 1, so a layer with an instance is still written there, though no
         // type follows at depth 2. The primitive then belongs to that layer, at ten spaces.
         w.addType("A", 0);
         w.addInstance();
         w.addType("", 2);
         w.addPrimitive();
       },
       typeLine(2, "A") + "    <heprep:instance>\n" + typeLine(6, kLayer) +
           "        <heprep:instance>\n"
           "          <heprep:primitive>\n"
           "          </heprep:primitive>\n"
           "        </heprep:instance>\n"
           "      </heprep:type>\n"
           "    </heprep:instance>\n"
           "  </heprep:type>\n"},
      {"definitions, values inside points, repeated points and primitives",
       [](HepRepXMLWriter& w) {
         // A definition is indented like its type, not like the type's content. A value goes into
         // the innermost open element, here the first point; a new point closes the previous
         // point, and a new primitive closes both point and primitive.
         w.addType("A", 0);
         w.addAttDef("N", "D", "T", "E");
         w.addInstance();
         w.addPrimitive();
         w.addPoint(1, 2, 3);
         w.addAttValue("v", "x");
         w.addPoint(4, 5, 6);
         w.addPrimitive();
       },
       typeLine(2, "A") + "  <heprep:attdef extra=\"E\" name=\"N\" type=\"T\"\n"
                          "    desc=\"D\"/>\n"
                          "    <heprep:instance>\n"
                          "      <heprep:primitive>\n"
                          "        <heprep:point x=\"1\" y=\"2\" z=\"3\">\n"
                          "          <heprep:attvalue showLabel=\"NONE\" name=\"v\"\n"
                          "            value=\"x\"/>\n"
                          "        </heprep:point>\n"
                          "        <heprep:point x=\"4\" y=\"5\" z=\"6\">\n"
                          "        </heprep:point>\n"
                          "      </heprep:primitive>\n"
                          "      <heprep:primitive>\n"
                          "      </heprep:primitive>\n"
                          "    </heprep:instance>\n"
                          "  </heprep:type>\n"},
  };
  // Numbers the files so that the cases do not overwrite each other.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = document(c.calls, "case" + std::to_string(index++) + ".heprep");
    EXPECT_EQ(result.file, kHeader + c.body + kFooter);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(HepRepXMLWriterTest, IndentationStopsGrowingAfterTwelveTypes) {
  const Result result = document([](HepRepXMLWriter& w) {
    for (int depth = 0; depth <= 13; ++depth) {
      w.addType(("T" + std::to_string(depth)).c_str(), depth);
      w.addInstance();
    }
    w.addPrimitive();
    w.addPoint(0, 0, 0);
    w.addAttValue("v", 1);
  });
  const std::vector<std::string> all = lines(result.file);
  // Matches whole lines, so a wrong number of leading spaces fails the check.
  auto has = [&all](const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
  };
  // Drops the line break that typeLine adds, since lines() has removed it from the text searched.
  auto type = [](int spaces, const std::string& name) {
    const std::string line = typeLine(spaces, name);
    return line.substr(0, line.size() - 1);
  };
  EXPECT_TRUE(has(type(46, "T11")));
  EXPECT_TRUE(has(type(48, "T12")));
  EXPECT_TRUE(has(type(48, "T13")));
  EXPECT_TRUE(has(std::string(50, ' ') + "<heprep:primitive>"));
  EXPECT_TRUE(has(std::string(52, ' ') + "<heprep:point x=\"0\" y=\"0\" z=\"0\">"));
  EXPECT_TRUE(has(std::string(54, ' ') + "<heprep:attvalue showLabel=\"NONE\" name=\"v\""));
  EXPECT_TRUE(has(std::string(56, ' ') + "value=\"1\"/>"));
  EXPECT_TRUE(has(std::string(48, ' ') + "</heprep:type>"));
}

// The last usable depth is 49, so both 60 and 49 mean the same level. Other therefore closes Deep
// and becomes its sibling instead of nesting in it.
TEST_F(HepRepXMLWriterTest, DepthAboveTheLastIsTheLast) {
  const Result result = document([](HepRepXMLWriter& w) {
    w.addType("Deep", 60);
    w.addType("Other", 49);
  });
  const std::vector<std::string> all = lines(result.file);
  const auto count = [&all](const std::string& line) {
    return std::count(all.begin(), all.end(), line);
  };
  int layers = 0;
  for (const std::string& line : all)
    if (line.find("name=\"" + kLayer + "\"") != std::string::npos) ++layers;
  // Depths 0 to 48 are filled by inserted layers, which makes 49.
  EXPECT_EQ(layers, 49);
  const std::string deep = typeLine(48, "Deep");
  const std::string other = typeLine(48, "Other");
  EXPECT_EQ(count(deep.substr(0, deep.size() - 1)), 1);
  EXPECT_EQ(count(other.substr(0, other.size() - 1)), 1);
  // Closing lines share the indentation limit. Deep and Other give two of them, and the layers at
  // depths 12 to 48 give 37 more; the layer at depth 11 closes at 46 spaces and is not counted.
  EXPECT_EQ(count(std::string(48, ' ') + "</heprep:type>"), 2 + 37);
}

TEST_F(HepRepXMLWriterTest, ValueAndCoordinateTexts) {
  struct Case {
    const char* label;
    // The argument types in each call pick the addAttValue overload, so true, 1 and 1.0 are not
    // interchangeable here; the null case needs its cast to reach the text overload.
    Calls call;
    std::string value;
  };
  const Case cases[] = {
      {"text", [](HepRepXMLWriter& w) { w.addAttValue("v", "Point"); }, "Point"},
      {"empty text", [](HepRepXMLWriter& w) { w.addAttValue("v", ""); }, ""},
      {"whole double", [](HepRepXMLWriter& w) { w.addAttValue("v", 2.0); }, "2"},
      {"fraction", [](HepRepXMLWriter& w) { w.addAttValue("v", 1.5); }, "1.5"},
      {"six digits", [](HepRepXMLWriter& w) { w.addAttValue("v", 123.4567); }, "123.457"},
      {"small fixed", [](HepRepXMLWriter& w) { w.addAttValue("v", 0.0001); }, "0.0001"},
      {"small exponent", [](HepRepXMLWriter& w) { w.addAttValue("v", 0.00001); }, "1e-05"},
      {"large exponent", [](HepRepXMLWriter& w) { w.addAttValue("v", 1e7); }, "1e+07"},
      {"negative double", [](HepRepXMLWriter& w) { w.addAttValue("v", -2.5); }, "-2.5"},
      {"int", [](HepRepXMLWriter& w) { w.addAttValue("v", 42); }, "42"},
      {"negative int", [](HepRepXMLWriter& w) { w.addAttValue("v", -7); }, "-7"},
      {"true", [](HepRepXMLWriter& w) { w.addAttValue("v", true); }, "True"},
      {"false", [](HepRepXMLWriter& w) { w.addAttValue("v", false); }, "False"},
      {"colour", [](HepRepXMLWriter& w) { w.addAttValue("v", 0.2, 0.4, 1.0); }, "51,102,255"},
      {"colour from ints", [](HepRepXMLWriter& w) { w.addAttValue("v", 0, 1, 1); }, "0,255,255"},
      {"colour truncated, not clamped",
       [](HepRepXMLWriter& w) { w.addAttValue("v", 2.0, -0.1, 0.3); }, "510,-25,76"},
      {"colour beyond int saturates, NaN is 0",
       [](HepRepXMLWriter& w) { w.addAttValue("v", std::nan(""), 1e300, -1e300); },
       "0,2147483647,-2147483648"},
      {"null text is empty",
       [](HepRepXMLWriter& w) { w.addAttValue("v", static_cast<const char*>(nullptr)); }, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = document(
        [&c](HepRepXMLWriter& w) {
          // The case itself only writes the value; type and instance are opened here so that it
          // lands at the indentation instanceValue expects.
          w.addType("A", 0);
          w.addInstance();
          c.call(w);
        },
        "value" + std::to_string(index++) + ".heprep");
    EXPECT_EQ(result.file, kHeader + typeLine(2, "A") + "    <heprep:instance>\n" +
                               instanceValue("v", c.value) +
                               "    </heprep:instance>\n"
                               "  </heprep:type>\n" +
                               kFooter);
  }

  const Result points = document([](HepRepXMLWriter& w) {
    w.addType("A", 0);
    w.addInstance();
    w.addPrimitive();
    w.addPoint(0.00001, 1e7, 123.4567);
    w.addPoint(-0.0001, 2.0, 0.0);
  });
  const std::vector<std::string> all = lines(points.file);
  // Three header lines, three opening lines, two lines for each of the two points, three closing
  // lines and the footer make 14. The check is fatal because the indexing below relies on it: the
  // points start at entries 6 and 8.
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[6], "        <heprep:point x=\"1e-05\" y=\"1e+07\" z=\"123.457\">");
  EXPECT_EQ(all[8], "        <heprep:point x=\"-0.0001\" y=\"2\" z=\"0\">");
}

// After a failed open, each call prints one message under its own name, and the five addAttValue
// overloads share the same text. The addType message ends in a full stop while the others do not,
// so the comparison must keep that difference.
TEST_F(HepRepXMLWriterTest, FailedOpenReportsEveryCallUntilAnOpenSucceeds) {
  const fs::path missing = dir / "missing" / "doc.heprep";
  HepRepXMLWriter writer;
  testing::internal::CaptureStdout();
  writer.open(missing.c_str());
  writer.addType("A", 0);
  writer.addInstance();
  writer.addPrimitive();
  writer.addPoint(1, 2, 3);
  writer.addAttDef("N", "D", "T", "E");
  writer.addAttValue("v", "text");
  writer.addAttValue("v", 1.5);
  writer.addAttValue("v", 3);
  writer.addAttValue("v", true);
  writer.addAttValue("v", 1.0, 0.0, 0.0);
  writer.close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HepRepXMLWriter:open Unable to write to file " + missing.string() + "\n" +
                "HepRepXMLWriter:addType No file is currently open.\n"
                "HepRepXMLWriter:addInstance No file is currently open\n"
                "HepRepXMLWriter:addPrimitive No file is currently open\n"
                "HepRepXMLWriter:addPoint No file is currently open\n"
                "HepRepXMLWriter:addAttDef No file is currently open\n"
                "HepRepXMLWriter:addAttValue No file is currently open\n"
                "HepRepXMLWriter:addAttValue No file is currently open\n"
                "HepRepXMLWriter:addAttValue No file is currently open\n"
                "HepRepXMLWriter:addAttValue No file is currently open\n"
                "HepRepXMLWriter:addAttValue No file is currently open\n"
                "HepRepXMLWriter:close No file is currently open\n");
  // The failed open must not create the missing directory.
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // The same writer is used again on purpose: a successful open has to clear the failed state,
  // with no messages and nothing of the earlier calls in the new file.
  const fs::path good = dir / "good.heprep";
  testing::internal::CaptureStdout();
  writer.open(good.c_str());
  writer.addType("A", 0);
  writer.close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readFile(good), kHeader + typeLine(2, "A") + "  </heprep:type>\n" + kFooter);
  EXPECT_TRUE(wellFormed(good));
  EXPECT_FALSE(writer.fileOpen);
}

// The null type name behaves like an empty one, so depth 1 writes nothing and the definition still
// belongs to A, at two spaces.
TEST_F(HepRepXMLWriterTest, NullTextsAreTakenAsEmpty) {
  const Result result = document([](HepRepXMLWriter& w) {
    w.addType("A", 0);
    w.addType(nullptr, 1);
    w.addAttDef(nullptr, nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(result.file, kHeader + typeLine(2, "A") +
                             "  <heprep:attdef extra=\"\" name=\"\" type=\"\"\n"
                             "    desc=\"\"/>\n"
                             "  </heprep:type>\n" +
                             kFooter);
  // Uses a writer of its own because document() needs a path it can read back. The message ends in
  // a space where the path would be.
  HepRepXMLWriter writer;
  testing::internal::CaptureStdout();
  writer.open(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HepRepXMLWriter:open Unable to write to file \n");
}

// The calls run in three stages: no type open, a type without an instance, an instance without a
// primitive. Each misplaced call prints the element it lacks and writes nothing, so the file holds
// just the type and its one instance and stays well-formed.
TEST_F(HepRepXMLWriterTest, MissingEnclosingElementsAreReported) {
  const Result result = document([](HepRepXMLWriter& w) {
    w.addInstance();
    w.addPrimitive();
    w.addPoint(1, 2, 3);
    w.addType("A", 0);
    w.addPrimitive();
    w.addPoint(1, 2, 3);
    w.addInstance();
    w.addPoint(1, 2, 3);
  });
  EXPECT_EQ(result.out,
            "HepRepXMLWriter:addInstance No HepRep Type is currently open\n"
            "HepRepXMLWriter:addPrimitive No HepRep Instance is currently open\n"
            "HepRepXMLWriter:addPoint No HepRep Primitive is currently open\n"
            "HepRepXMLWriter:addPrimitive No HepRep Instance is currently open\n"
            "HepRepXMLWriter:addPoint No HepRep Primitive is currently open\n"
            "HepRepXMLWriter:addPoint No HepRep Primitive is currently open\n");
  EXPECT_EQ(result.file, kHeader + typeLine(2, "A") +
                             "    <heprep:instance>\n"
                             "    </heprep:instance>\n"
                             "  </heprep:type>\n" +
                             kFooter);
}

// Without a file the stream is still good, so the first write fails it unreported.
TEST_F(HepRepXMLWriterTest, FirstWriteWithoutFileIsLostThenReported) {
  const fs::path path = dir / "doc.heprep";
  HepRepXMLWriter writer;
  testing::internal::CaptureStdout();
  // Prints nothing, as only the next call finds the stream already failed; that is why the capture
  // holds a single message for two calls.
  writer.addType("Lost", 0);
  writer.addInstance();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HepRepXMLWriter:addInstance No file is currently open\n");

  // Opening clears the failure, and the lost type leaves no trace: A starts at depth 0 as in a new
  // writer. After close the same pattern returns, with x lost silently and y reported.
  testing::internal::CaptureStdout();
  writer.open(path.c_str());
  writer.addType("A", 0);
  writer.close();
  writer.addAttValue("x", 1);
  writer.addAttValue("y", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HepRepXMLWriter:addAttValue No file is currently open\n");
  EXPECT_EQ(readFile(path), kHeader + typeLine(2, "A") + "  </heprep:type>\n" + kFooter);
  EXPECT_TRUE(wellFormed(path));
}

// /dev/full can be opened, but writes to it fail for lack of space, so open itself reports nothing
// and addType is the first to complain. The two close messages come from the explicit close and
// from the second open, which tries to finish the old document first. That open then fails too,
// and fileOpen stays set.
TEST_F(HepRepXMLWriterTest, WriteFailureInsideADocumentIsNotRecovered) {
  if (!std::ofstream("/dev/full")) GTEST_SKIP() << "/dev/full is not writable";
  const fs::path good = dir / "good.heprep";
  HepRepXMLWriter writer;
  testing::internal::CaptureStdout();
  writer.open("/dev/full");
  writer.addType("A", 0);
  writer.close();
  writer.open(good.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HepRepXMLWriter:addType No file is currently open.\n"
            "HepRepXMLWriter:close No file is currently open\n"
            "HepRepXMLWriter:close No file is currently open\n"
            "HepRepXMLWriter:open Unable to write to file " +
                good.string() + "\n");
  EXPECT_TRUE(writer.fileOpen);
  EXPECT_FALSE(fs::exists(good));
}

// The file is read while the writer is still alive, so text held back in a buffer would be missing
// from the first comparison.
TEST_F(HepRepXMLWriterTest, EveryLineReachesTheFileAtOnce) {
  const fs::path path = dir / "partial.heprep";
  const std::string expected = kHeader + typeLine(2, "A") +
                               "    <heprep:instance>\n"
                               "      <heprep:primitive>\n"
                               "        <heprep:point x=\"1\" y=\"2\" z=\"3\">\n";
  testing::internal::CaptureStdout();
  {
    HepRepXMLWriter writer;
    writer.open(path.c_str());
    writer.addType("A", 0);
    writer.addInstance();
    writer.addPrimitive();
    writer.addPoint(1, 2, 3);
    EXPECT_EQ(readFile(path), expected);
  }
  // Destroying an unfinished writer adds no closing lines.
  EXPECT_EQ(readFile(path), expected);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The threadsafe style starts the test program again and runs this test from its beginning, so the
// child makes its own directory and measures the full size itself.
TEST_F(HepRepXMLWriterTest, LostClosingLineIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Shared by the full and the limited document, because the limit is worked out from the size of
  // the first and only fits if both write the same bytes.
  const Calls calls = [](HepRepXMLWriter& w) {
    w.addType("A", 0);
    w.addInstance();
  };
  // The footer has 17 bytes and the limit lets 4 of them through, so it lies 13 bytes below the
  // full size. Ignoring SIGXFSZ turns the write past it into an error instead of ending the
  // process.
  const std::size_t fullSize = document(calls).file.size();
  const fs::path path = dir / "limited.heprep";
  // The child leaves through std::exit, which skips TearDown, so it removes this directory itself.
  // It also copies the captured message to stderr, the stream an exit test matches against.
  const fs::path tempDir = dir;
  // The file size limit makes only the root's closing line fail.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fullSize - kFooter.size() + 4;
        setrlimit(RLIMIT_FSIZE, &limit);
        HepRepXMLWriter writer;
        writer.open(path.c_str());
        calls(writer);
        testing::internal::CaptureStdout();
        writer.close();
        const std::string out = testing::internal::GetCapturedStdout();
        const bool closed = !writer.fileOpen;
        fs::remove_all(tempDir);
        std::cerr << out << std::flush;
        std::exit(closed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^HepRepXMLWriter:close Unable to write to file\n$");
}

// The second open must write the closing lines of the first document, from the point out to the
// root, before it starts the new file. No depth or open element may carry over: B appears at two
// spaces under a fresh header.
TEST_F(HepRepXMLWriterTest, OpenWhileADocumentIsOpenFinishesItFirst) {
  const fs::path first = dir / "first.heprep";
  const fs::path second = dir / "second.heprep";
  testing::internal::CaptureStdout();
  HepRepXMLWriter writer;
  writer.open(first.c_str());
  writer.addType("A", 0);
  writer.addInstance();
  writer.addPrimitive();
  writer.addPoint(1, 2, 3);
  writer.open(second.c_str());
  writer.addType("B", 0);
  writer.close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readFile(first), kHeader + typeLine(2, "A") +
                                 "    <heprep:instance>\n"
                                 "      <heprep:primitive>\n"
                                 "        <heprep:point x=\"1\" y=\"2\" z=\"3\">\n"
                                 "        </heprep:point>\n"
                                 "      </heprep:primitive>\n"
                                 "    </heprep:instance>\n"
                                 "  </heprep:type>\n" +
                                 kFooter);
  EXPECT_EQ(readFile(second), kHeader + typeLine(2, "B") + "  </heprep:type>\n" + kFooter);
  EXPECT_TRUE(wellFormed(first));
  EXPECT_TRUE(wellFormed(second));
}

// Without a file the first inserted layer fails the stream; the insertion must stop there
// instead of retrying the layer that can no longer be written. The alarm turns a hang
// into a failure.
TEST_F(HepRepXMLWriterTest, LayerInsertionStopsWhenTheStreamFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two states without a file are tried: a writer that was never opened, and one that was opened
  // and closed again. Their messages go to /dev/null because only the return of addType matters.
  // If it hangs, SIGALRM ends the child after five seconds, which is not an exit with code 0.
  const fs::path path = dir / "doc.heprep";
  EXPECT_EXIT(
      {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::alarm(5);
        HepRepXMLWriter fresh;
        fresh.addType("Deep", 3);
        HepRepXMLWriter closed;
        closed.open(path.c_str());
        closed.close();
        closed.addType("Deep", 5);
        // The child ran its own SetUp and exits without TearDown.
        fs::remove_all(path.parent_path());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
