/*
 * Builds OskeModule trees from geometry text files and compares names, placements, rotations and
 * error messages with worked-out values. The inputs are fixtures under kDir, files written into a
 * scratch directory, and the sample geometry of the source tree. A successful load is read through
 * findModulesByName, daughter and mother, whose pointers lead into the tree, so the root has to
 * outlive them. A refused load goes through errorOf, which turns the constructor's exception into
 * the message that the tests search for a fragment. Lengths are compared in millimetres and angles
 * in radians.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/Exception.h"
#include "framework/Geometry.h"
#include "framework/OskeModule.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The trailing slash lets a test append a bare file name; one test also passes the directory
// itself as input.
const std::string kDir = std::string(TAVO_TESTDATA_DIR) + "/geometry/";
using TAVO::Geometry::kPi;
// An absolute tolerance, used for lengths, angles and matrix elements alike.
constexpr double kTolerance = 1e-9;

using Matrix = std::array<double, 9>;

// The three checks are non-fatal, so one run reports each wrong component; the text in what tells
// which vector of the module it was.
void expectVector(const TAVO::ThreeVector& v, double x, double y, double z,
                  const std::string& what) {
  EXPECT_NEAR(v.x(), x, kTolerance) << what;
  EXPECT_NEAR(v.y(), y, kTolerance) << what;
  EXPECT_NEAR(v.z(), z, kTolerance) << what;
}

// Matrices are stored row by row: element 3 * row + column. Elements 6, 7 and 8 therefore give the
// global z of a local vector.
void expectMatrix(const Matrix& m, const Matrix& expected, const std::string& what) {
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(m[i], expected[i], kTolerance) << what << " element " << i;
}

// Expects exactly one match. The check does not stop the test: with no match the result is null,
// with several it is the first one found.
const OskeModule* only(const OskeModule& root, const std::string& fullName) {
  const std::vector<const OskeModule*> found = root.findModulesByName(fullName);
  EXPECT_EQ(found.size(), 1u) << fullName;
  return found.empty() ? nullptr : found.front();
}

// A scratch directory for generated geometry files, removed with its content.
class TempDir : public TavoTest::TempDir {
 public:
  // Returns the full path, so that the call can stand directly where a geometry path is expected.
  std::string write(const std::string& name, const std::string& text) const {
    TavoTest::writeFile(file(name), text);
    return file(name);
  }
};

// Builds the tree and returns the exception's message; fails the test when nothing is thrown.
std::string errorOf(const std::string& path) {
  // The throw comes from the constructor, so no tree exists afterwards and the message is all
  // there is to inspect.
  try {
    OskeModule root(path);
  } catch (const TAVO::Exceptions::Exception& e) {
    // Level and location are the same for every refusal, also when the error lies in an included
    // file; callers need to compare only the message.
    EXPECT_EQ(e.GetErrorLevel(), TAVO::Exceptions::recoverable);
    EXPECT_EQ(e.GetLocation(), "OskeModule::OskeModule");
    EXPECT_NE(std::string(e.what()).find(e.GetMessage()), std::string::npos);
    return e.GetMessage();
  }
  // ADD_FAILURE rather than FAIL, because FAIL returns without a value and cannot be used in a
  // function returning a string.
  ADD_FAILURE() << "no exception for " << path;
  // The empty message contains none of the fragments searched for, so the caller's own check fails
  // as well.
  return "";
}

// One module and its expected values. Position and rotation are relative to the mother;
// globalPosition has the placements of all its ancestors applied.
struct PlacementCase {
  const char* file;
  const char* module;  // full name
  std::array<double, 3> position;
  std::array<double, 3> rotation;  // radians
  std::array<double, 3> dimensions;
  std::array<double, 3> globalPosition;
};

// Covers placement as written and as accumulated down the tree, one module per row.
TEST(OskeModuleTest, ReadsPlacementsWithUnitsDefaultsAndBraceLayouts) {
  const double deg = kPi / 180.0;
  // In Turns.dat the root stands at z = 1000. FlipY adds 500 and reaches 1500; Inner's 30 is
  // turned to -30 by FlipY, which gives 1470. Leaf's (1, 0, 0) ends up as (0, 1, 0), so only y
  // grows, from 20 to 21.
  const PlacementCase cases[] = {
      {"Units.dat", "Units.dat/Default", {1, 2, 3}, {90 * deg, 0, 0}, {4, 5, 6}, {1, 2, 3}},
      {"Units.dat",
       "Units.dat/Centimetre",
       {10, 20, 30},
       {0, 0, 0},
       {1500, 0, -2000},
       {10, 20, 30}},
      {"Units.dat", "Units.dat/Radian", {1, -500, 2000}, {0, 1.5, 0}, {0, 0, 0}, {1, -500, 2000}},
      {"Units.dat", "Units.dat/Untouched", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"Braces.dat", "Braces.dat/SameLine", {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
      {"Braces.dat", "Braces.dat/OwnLines", {2, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}},
      {"Braces.dat", "Braces.dat/Empty", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"Braces.dat", "Braces.dat/Tight", {3, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 0}},
      {"Braces.dat", "Braces.dat/AfterBlank", {4, 0, 0}, {0, 0, 0}, {0, 0, 0}, {4, 0, 0}},
      // The block's Position replaces the file's; the file's Dimensions stay.
      {"Parent.dat", "Parent.dat/Child.dat", {0, 0, 50}, {0, 0, 0}, {10, 20, 30}, {0, 0, 150}},
      {"Turns.dat", "Turns.dat/FlipY", {0, 0, 500}, {0, kPi, 0}, {0, 0, 0}, {0, 0, 1500}},
      // Turned 180 degrees about y, the mother maps (10, 20, 30) to (-10, 20, -30).
      {"Turns.dat",
       "Turns.dat/FlipY/Inner",
       {10, 20, 30},
       {0, 0, kPi / 2},
       {0, 0, 0},
       {-10, 20, 1470}},
      // Local x turned 90 degrees about z, then 180 about y: along global y.
      {"Turns.dat", "Turns.dat/FlipY/Inner/Leaf", {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {-10, 21, 1470}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.module);
    // Each row loads its file anew, so no row depends on what an earlier one read.
    const OskeModule root(kDir + c.file);
    // The full name may be shared: Parent.dat/Child.dat is placed twice. The row for it describes
    // the first placement, hence front() instead of the helper that demands a single match.
    const std::vector<const OskeModule*> found = root.findModulesByName(c.module);
    // The assertion leaves the test here, before front() would be called on an empty vector.
    ASSERT_FALSE(found.empty());
    const OskeModule* m = found.front();
    expectVector(m->position(), c.position[0], c.position[1], c.position[2], "position");
    expectVector(m->rotation(), c.rotation[0], c.rotation[1], c.rotation[2], "rotation");
    expectVector(m->dimensions(), c.dimensions[0], c.dimensions[1], c.dimensions[2], "dimensions");
    expectVector(m->globalPosition(), c.globalPosition[0], c.globalPosition[1], c.globalPosition[2],
                 "global position");
  }
}

// A column of the matrix is the image of a local axis, so the expected values can be read off:
// after FlipY, x points to -x, y stays and z points to -z.
TEST(OskeModuleTest, ComposesGlobalRotations) {
  const OskeModule root(kDir + "Turns.dat");
  expectMatrix(root.globalRotation(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, "root");
  expectMatrix(only(root, "Turns.dat/FlipY")->globalRotation(), {-1, 0, 0, 0, 1, 0, 0, 0, -1},
               "180 degrees about y");
  // Ry(180) . Rz(90): the daughter's turn is applied first.
  expectMatrix(only(root, "Turns.dat/FlipY/Inner")->globalRotation(), {0, 1, 0, 1, 0, 0, 0, 0, -1},
               "then 90 degrees about z");
  // Leaf has no rotation of its own, so the product down to it equals its mother's matrix.
  expectMatrix(only(root, "Turns.dat/FlipY/Inner/Leaf")->globalRotation(),
               {0, 1, 0, 1, 0, 0, 0, 0, -1}, "inherited unchanged");
  // Rotation 90 90 0 is Ry(90) . Rx(90), not Rx(90) . Ry(90).
  expectMatrix(only(root, "Turns.dat/Order")->globalRotation(), {0, 1, 0, 0, 0, -1, -1, 0, 0},
               "Rz . Ry . Rx");
  // With no mother above it, the root's global position is its own; the rest of the tree is
  // shifted by it.
  expectVector(root.globalPosition(), 0, 0, 1000, "the root's own Position");
}

TEST(OskeModuleTest, KeepsTheTreeInWrittenOrderWithFullNames) {
  const OskeModule root(kDir + "Parent.dat");
  // The root was loaded by full path but is named by the last part of it only, and that name
  // starts the full name of each descendant.
  EXPECT_EQ(root.name(), "Parent.dat");
  EXPECT_EQ(root.fullName(), "Parent.dat");
  EXPECT_EQ(root.mother(), nullptr);
  // An assertion, because the daughters are dereferenced below.
  ASSERT_EQ(root.numberOfDaughters(), 2);

  const OskeModule* first = root.daughter(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "Child.dat");
  // Compared by address: the link must lead to the root object itself and not to a copy.
  EXPECT_EQ(first->mother(), &root);
  // The file's daughters come first, then those of the block.
  ASSERT_EQ(first->numberOfDaughters(), 2);
  EXPECT_EQ(first->daughter(0)->fullName(), "Parent.dat/Child.dat/Grandchild");
  EXPECT_EQ(first->daughter(1)->fullName(), "Parent.dat/Child.dat/Extra");
  EXPECT_EQ(first->daughter(0)->mother(), first);
  // Grandchild's own x of 1 is added to the 150 in z that its mother has reached.
  expectVector(first->daughter(0)->globalPosition(), 1, 0, 150, "grandchild");

  // The second placement of the same file keeps the file's own Position.
  const OskeModule* second = root.daughter(1);
  ASSERT_NE(second, nullptr);
  expectVector(second->position(), 9, 9, 9, "second child");
  // Only the file's own Grandchild: the Extra of the first block must not show up in another
  // placement of the same file.
  EXPECT_EQ(second->numberOfDaughters(), 1);

  // Indices outside 0 to count - 1 give null instead of an error, at both ends and for a module
  // without daughters.
  EXPECT_EQ(root.daughter(2), nullptr);
  EXPECT_EQ(root.daughter(-1), nullptr);
  EXPECT_EQ(second->daughter(0)->daughter(0), nullptr);
}

// Full names are not unique, so a search returns a list; here two placements of Child.dat yield
// two entries per name.
TEST(OskeModuleTest, FindsModulesByFullNameInDepthFirstOrder) {
  const OskeModule root(kDir + "Parent.dat");
  const std::vector<const OskeModule*> children = root.findModulesByName("Parent.dat/Child.dat");
  ASSERT_EQ(children.size(), 2u);
  // Address comparison pins down the order: matches come as the daughters were written.
  EXPECT_EQ(children[0], root.daughter(0));
  EXPECT_EQ(children[1], root.daughter(1));
  const std::vector<const OskeModule*> grandchildren =
      root.findModulesByName("Parent.dat/Child.dat/Grandchild");
  ASSERT_EQ(grandchildren.size(), 2u);
  EXPECT_EQ(grandchildren[0], root.daughter(0)->daughter(0));
  EXPECT_EQ(grandchildren[1], root.daughter(1)->daughter(0));

  // The search includes the module it starts from.
  EXPECT_EQ(root.findModulesByName("Parent.dat"), std::vector<const OskeModule*>{&root});
  EXPECT_TRUE(root.findModulesByName("Child.dat").empty()) << "own name is not the full name";
  // The name has to match as a whole; a leading part of Parent.dat/Child.dat finds nothing.
  EXPECT_TRUE(root.findModulesByName("Parent.dat/Child").empty());
  EXPECT_TRUE(root.findModulesByName("").empty());
}

// The fragment is searched for as a substring, so the directory in front of the file name may
// differ between machines.
struct BadCase {
  const char* file;
  const char* fragment;  // expected in the message, after the file's path
};

TEST(OskeModuleTest, ReportsBadFilesWithFileAndLine) {
  // Fragments that end at an opening quote stop where a machine-dependent path follows. An error
  // inside an included file carries that file's name and line: IncludesBad.dat reports
  // BadKeyword.dat:3, and the ring begun by CycleA.dat is reported from CycleB.dat, where it
  // closes. A top-level file that cannot be opened has no line to report.
  const BadCase cases[] = {
      {"BadKeyword.dat", "BadKeyword.dat:3: unknown keyword \"Posiiton\""},
      {"MissingValue.dat", "MissingValue.dat:3: Position: missing value"},
      {"NonNumeric.dat", "NonNumeric.dat:1: Dimensions: \"x\" is not a number"},
      {"Infinite.dat", "Infinite.dat:2: Position: \"inf\" is not a finite number"},
      {"NotANumber.dat", "NotANumber.dat:1: Rotation: \"nan\" is not a finite number"},
      {"Overflow.dat", "Overflow.dat:1: Position: \"1e999\" is out of range"},
      {"UnitOverflow.dat", "UnitOverflow.dat:1: Position: value out of range"},
      {"BadLengthUnit.dat",
       "BadLengthUnit.dat:1: Position: unknown unit \"inch\" (expected mm, cm or m)"},
      {"BadAngleUnit.dat",
       "BadAngleUnit.dat:1: Rotation: unknown unit \"mm\" (expected degree or rad)"},
      {"TrailingText.dat", "TrailingText.dat:1: unexpected text \"4\" after Position"},
      {"MissingClose.dat",
       "MissingClose.dat:5: missing \"}\" at end of file for the Module of line 1"},
      {"StrayClose.dat", "StrayClose.dat:4: \"}\" without a matching \"{\""},
      {"LoneOpen.dat", "LoneOpen.dat:1: \"{\" without a Module before it"},
      {"NoOpen.dat", "NoOpen.dat:2: expected \"{\" after Module \"A\", found \"Position\""},
      {"NoName.dat", "NoName.dat:2: missing module name after Module"},
      {"OneLineBlock.dat", "OneLineBlock.dat:1: unexpected text \"Position\" after \"{\""},
      {"SlashName.dat", "SlashName.dat:1: module name \"../Child.dat\" must not contain \"/\""},
      {"SelfInclude.dat", "SelfInclude.dat:1: module file \""},
      {"CycleA.dat", "CycleB.dat:2: module file \""},
      {"MissingInclude.dat", "MissingInclude.dat:4: cannot open module file \""},
      {"IncludesBad.dat", "BadKeyword.dat:3: unknown keyword \"Posiiton\""},
      {"NoSuchFile.dat", "cannot open geometry file \""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string message = errorOf(kDir + c.file);
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
  }
}

// Checks the paths that the table of bad files leaves out.
TEST(OskeModuleTest, NamesTheFileOfACycleOrMissingInclude) {
  EXPECT_NE(errorOf(kDir + "SelfInclude.dat").find("/SelfInclude.dat\" includes itself"),
            std::string::npos);
  // The file named is the one that would be entered a second time, although the Module line that
  // does so stands in CycleB.dat.
  EXPECT_NE(errorOf(kDir + "CycleA.dat").find("/CycleA.dat\" includes itself"), std::string::npos);
  // The relative name in the Module line is reported with the directory of the including file in
  // front.
  EXPECT_NE(errorOf(kDir + "MissingInclude.dat").find(kDir + "Absent.dat\""), std::string::npos);
  EXPECT_NE(errorOf(kDir + "NoSuchFile.dat").find(kDir + "NoSuchFile.dat\""), std::string::npos);
  // The input here is the directory itself, which must be refused with words of its own.
  EXPECT_NE(errorOf(kDir).find("is a directory"), std::string::npos);
  EXPECT_NE(errorOf("").find("cannot open geometry file \"\""), std::string::npos);
}

TEST(OskeModuleTest, RejectsBrokenFilesWithoutCrashing) {
  const TempDir dir;
  std::string garbage;
  // Bytes run from 255 down to 0, so the text opens with 0xff 0xfe; the message has to show them
  // as the escapes \xff\xfe and not as raw bytes.
  for (int i = 0; i < 256; ++i) garbage.push_back(static_cast<char>(255 - i));
  const std::string nested = [] {
    std::string text;
    for (int i = 0; i < 65; ++i) text += "Module M\n{\n";
    return text;  // never closed either: the depth check comes first
  }();
  struct Case {
    std::string name, text, fragment;
  };
  // Texts with a NUL inside are given an explicit length, since a string built from a plain
  // literal ends at the first NUL. "Position 1 2 3" has 14 characters, and the NUL makes 15; the
  // Module line with its newline has 26.
  const std::vector<Case> cases = {
      {"Garbage.dat", garbage, "Garbage.dat:1: unknown keyword \"\\xff\\xfe"},
      {"Truncated.dat", "Module A\n{\n  Position 1 2", "Truncated.dat:3: Position: missing value"},
      {"TruncatedBlock.dat", "Module A\n{\n  Position 1 2 3\n",
       "TruncatedBlock.dat:3: missing \"}\""},
      {"NulByte.dat", std::string("Position 1 2 3\0", 15),
       "NulByte.dat:1: Position: \"3\\x00\" is not a number"},
      // Cut at the NUL, the path would name Child.dat.
      {"NulName.dat", std::string("Module Child.dat\0.dat { }\n", 26),
       "NulName.dat:1: module name \"Child.dat\\x00.dat\" must not contain control characters"},
      {"LongLine.dat", "# " + std::string(10 << 20, 'x') + "\n",
       "LongLine.dat:1: line longer than"},
      {"Deep.dat", nested, "Deep.dat:129: modules nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = errorOf(dir.write(c.name, c.text));
    // Only the start of a wrong message is printed, which keeps a quoted ten-megabyte line out of
    // the test log.
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message.substr(0, 200);
    EXPECT_LT(message.size(), 400u) << "the message quotes a bounded part of the input";
  }
}

// The counterpart of the 65 levels refused above: 64 must load. The carriage return before each
// newline must not become part of a name, brace or unit.
TEST(OskeModuleTest, AcceptsNestingUpToTheLimitAndCrLfLines) {
  const TempDir dir;
  std::string text;
  for (int i = 0; i < 64; ++i) text += "Module M {\r\n";
  // Stands inside the innermost block, since all 64 have been opened and none closed yet.
  text += "Position 0 0 1 cm\r\n";
  for (int i = 0; i < 64; ++i) text += "}\r\n";
  const OskeModule root(dir.write("Deep.dat", text));
  const OskeModule* m = &root;
  // 64 steps down from the root reach the innermost module, so the root itself does not count as a
  // nesting level.
  for (int i = 0; i < 64; ++i) {
    ASSERT_NE(m->daughter(0), nullptr) << i;
    m = m->daughter(0);
  }
  // 1 cm is 10 mm, and the modules above have no placement of their own to add.
  expectVector(m->globalPosition(), 0, 0, 10, "deepest");
}

// The chain is 30 files deep and has no cycle, so neither the depth limit of 64 nor the cycle
// check can stop it; only a count of modules can.
TEST(OskeModuleTest, StopsATreeThatGrowsExponentially) {
  // Each file places the next twice: 2^30 modules unless the builder stops it.
  const TempDir dir;
  // Ends up holding the path of the last file written, F29.dat; only its directory is used
  // afterwards.
  std::string first;
  for (int i = 0; i < 30; ++i)
    first = dir.write("F" + std::to_string(i) + ".dat", "Module F" + std::to_string(i + 1) +
                                                            ".dat { }\nModule F" +
                                                            std::to_string(i + 1) + ".dat { }\n");
  // Ends the chain. Without it the innermost Module line would name a file that does not exist.
  dir.write("F30.dat", "");
  const std::string message = errorOf((fs::path(first).parent_path() / "F0.dat").string());
  EXPECT_NE(message.find("more than 100000 modules"), std::string::npos) << message;
}

// The sample geometry: the helices the exporter draws, sampled in the tracker frame from z = 0 in
// steps of length / 300, must land inside each tracker's global z range.
TEST(OskeModuleTest, SampleGeometryPlacesTheTrackers) {
  const OskeModule root(std::string(TAVO_SOURCE_DIR) + "/data/geometry/ParentGeometryFile.dat");
  const OskeModule* tku = only(root, "ParentGeometryFile.dat/Tracker0.dat");
  const OskeModule* tkd = only(root, "ParentGeometryFile.dat/Tracker1.dat");
  // The lookup helper does not stop the test on a missing module, so both pointers are checked
  // before use.
  ASSERT_TRUE(tku && tkd);
  const double length = tku->dimensions().y();
  EXPECT_EQ(length, 1201.0);
  // 1201 / 300 is a little over 4 and is cut to 4, as the walk uses whole steps.
  const int step = static_cast<int>(length / 300.0);
  EXPECT_EQ(step, 4);
  struct Tracker {
    const OskeModule* module;
    double zMin, zMax;
    bool reversed;
  };
  // Each range is exactly one tracker length: 13908 + 1201 = 15109 and 18804 + 1201 = 20005.
  for (const Tracker& t : {Tracker{tku, 13908, 15109, true}, Tracker{tkd, 18804, 20005, false}}) {
    SCOPED_TRACE(t.module->name());
    ASSERT_NE(t.module->daughter(0), nullptr);
    // The walk takes its origin from the first daughter, so that one has to be Station1.
    EXPECT_EQ(t.module->daughter(0)->name(), "Station1");
    const TAVO::ThreeVector origin = t.module->daughter(0)->globalPosition();
    const Matrix r = t.module->globalRotation();
    double first = 0, last = 0;
    double z = 0;
    // The condition is tested after the step: z = 1200 is still below 1201, so the walk ends at
    // 1204, 3 past the length.
    do {
      z += step;
      const double x = 100.0, y = 50.0;  // off-axis, as a helix sample is
      // The third row of the matrix gives the global z. A tilted tracker would let x and y leak
      // into it and miss the expected ends.
      const double gz = r[6] * x + r[7] * y + r[8] * z + origin.z();
      // Exact comparison works because z only takes small whole values.
      if (z == step) first = gz;
      last = gz;
      // One step of slack on either side covers the 3 by which the last sample overshoots.
      EXPECT_GE(gz, t.zMin - step);
      EXPECT_LE(gz, t.zMax + step);
    } while (length > z);
    // Station 1 is where the walk starts: downstream for the turned TKU, upstream for TKD.
    EXPECT_NEAR(first, t.reversed ? t.zMax - step : t.zMin + step, 1e-6);
    // For the reversed tracker 15109 - 1204 = 13905, which is zMin - 3; for the other one 18804 +
    // 1204 = 20008, which is zMax + 3.
    EXPECT_NEAR(last, t.reversed ? t.zMin - (1204 - length) : t.zMax + (1204 - length), 1e-6);
    const TAVO::ThreeVector centre = t.module->globalPosition();
    // A tracker is placed by its middle, 14508.5 and 19404.5 here, whereas its Station1 sits at an
    // end of the range.
    EXPECT_NEAR(centre.z(), (t.zMin + t.zMax) / 2, 1e-9);
  }
  const double tof[] = {only(root, "ParentGeometryFile.dat/TOF0.dat")->globalPosition().z(),
                        only(root, "ParentGeometryFile.dat/TOF1.dat")->globalPosition().z(),
                        only(root, "ParentGeometryFile.dat/TOF2.dat")->globalPosition().z()};
  // TOF0 and TOF1 come in this order before the start of the first tracker, and TOF2 lies beyond
  // the end of the second.
  EXPECT_LT(tof[0], tof[1]);
  EXPECT_LT(tof[1], 13908);
  EXPECT_GT(tof[2], 20005);
}

}  // namespace
