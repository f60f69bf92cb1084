/*
 * Checks the SVG text, title and notes that SvgRenderer makes from a Scene. Apart from one scene
 * read from a HepRep test file, the scenes are built in memory, rendered, and the result is
 * searched as plain text, so exact attribute order, spacing and wording in the output matter here.
 * The later tests build their collections with collectionOf, and some of them cut one collection's
 * markup out of one projection with groupIn before counting or searching in it. No state is
 * shared, so the tests can run in any order.
 */
#include "display/SvgRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/HepRepReader.h"

namespace {

using Display::SvgRenderer;

TEST(SvgRenderer, TitleFromTheEventFileName) {
  // The three numbers after the prefix become run, spill and event, and a run of -1 is accepted. A
  // name that does not end in .heprep, such as the .bak case, falls back to the bare file name.
  // Directories are dropped either way, even one with a dot in it like dir.d.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out/OSKEEvent_4021_2_1.heprep", "Run 4021, spill 2, event 1"},
      {"OSKEEvent_-1_0_12.heprep", "Run -1, spill 0, event 12"},
      {"/data/OSKEEvent_4021_2_1.heprep.bak", "OSKEEvent_4021_2_1.heprep.bak"},
      {"dir.d/mine.heprep", "mine.heprep"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(SvgRenderer::TitleFor(path), title) << path;
}

TEST(SvgRenderer, NotesWhatItCannotDraw) {
  const Display::Scene scene =
      Display::HepRepReader::Read(std::string(TAVO_TESTDATA_DIR) + "/nested.heprep");
  const Display::SvgPicture picture = SvgRenderer::Render(scene, {"My caption & more"});
  // The whole vector is compared, so the order of the notes and their wording are both fixed: the
  // summary of skipped points (2 + 1 = 3) comes before the remark on the shape.
  EXPECT_EQ(picture.notes,
            (std::vector<std::string>{
                "3 points not drawn: 2 with a coordinate that is not finite, 1 beyond 1e9 mm",
                "Event/Blobs: DrawAs \"Ellipsoid\" is drawn as points"}));
  // The caption takes the place of a title made from the file name, and its ampersand must be
  // escaped or the SVG would not be well-formed XML.
  EXPECT_NE(picture.svg.find("<title>My caption &amp; more</title>"), std::string::npos);
}

TEST(SvgRenderer, ExtremeButDrawableRangesStillMakeAPicture) {
  // Same points, a tiny span far from zero, the whole drawable range.
  const std::vector<std::vector<double>> cases = {
      {5e8, 5e8},  {1e8, 1e8 + 1e-6}, {9.99e8, 9.99e8 + 2e-7}, {-1e9, 1e9}, {0, 1e-300},
      {0, 1e-320}, {-3, -3}};
  for (const auto& xs : cases) {
    Display::Scene scene;
    scene.source = "extreme.heprep";
    Display::Collection collection;
    collection.path = collection.name = "Hits";
    collection.style.drawAs = Display::DrawAs::Line;
    collection.primitives.emplace_back();
    collection.primitives.back().style = collection.style;
    // One value serves as x, y and z, so each projection meets the same extreme range on both of
    // its axes.
    for (const double x : xs) collection.primitives.back().points.push_back({x, x, x, {}});
    scene.collections.push_back(collection);
    const std::string svg = SvgRenderer::Render(scene).svg;
    // The closing tag and its newline are 7 characters, so the last match must start 7 before the
    // end: the picture is complete with nothing after it.
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7) << xs[0];
    // The search covers the whole text, names included, so the source and collection names used
    // here must not contain "nan" or "inf" themselves.
    EXPECT_EQ(svg.find("nan"), std::string::npos) << xs[0];
    EXPECT_EQ(svg.find("inf"), std::string::npos) << xs[0];
    EXPECT_NE(svg.find("<polyline"), std::string::npos) << xs[0];
  }
}

TEST(SvgRenderer, AnEmptySceneIsStillAPicture) {
  Display::Scene scene;
  scene.source = "nothing.heprep";
  const Display::SvgPicture picture = SvgRenderer::Render(scene);
  EXPECT_TRUE(picture.notes.empty());
  EXPECT_EQ(picture.svg.rfind("</svg>\n"), picture.svg.size() - 7);
}

}  // namespace

namespace {

using Display::Collection;
using Display::DrawAs;
using Display::Point;
using Display::Scene;

// Makes one primitive per entry of shapes. Each primitive gets its own copy of the style, so a
// later change to the collection's style does not reach its primitives; a test that needs both
// changed must set both.
Collection collectionOf(const std::string& path, DrawAs as, std::vector<std::vector<Point>> shapes,
                        bool detector = false) {
  Collection c;
  c.path = path;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the name.
  // "Event/Hits" gives the name "Hits" and depth 1.
  c.name = path.substr(path.rfind('/') + 1);
  c.depth = static_cast<int>(std::count(path.begin(), path.end(), '/'));
  c.detector = detector;
  c.style.drawAs = as;
  c.style.lineColour = {10, 20, 30};
  c.style.markColour = {200, 100, 0};
  for (auto& points : shapes) {
    c.primitives.emplace_back();
    c.primitives.back().style = c.style;
    c.primitives.back().points = std::move(points);
  }
  return c;
}

// The elements of one panel's group of one collection, as written.
std::string groupIn(const std::string& svg, const std::string& projection,
                    const std::string& path) {
  // The result runs from the group's opening tag up to its first closing tag, so it relies on the
  // group holding no nested group. It is empty if the projection or the path is not found.
  const auto objects = svg.find("<g class=\"objects\" data-projection=\"" + projection + "\"");
  if (objects == std::string::npos) return "";
  const auto end = svg.find("\n</g>\n", objects);
  const auto group = svg.find("<g data-path=\"" + path + "\"", objects);
  // A match past the end of this panel's objects belongs to a later panel or another part of the
  // picture, and must not be taken for this one.
  if (group == std::string::npos || group > end) return "";
  return svg.substr(group, svg.find("</g>", group) - group);
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(SvgRenderer, OutlinesAreDrawnInTheirLineColour) {
  Scene scene;
  scene.source = "shapes.heprep";
  const std::vector<Point> square = {
      {-10, -10, 0, {}}, {10, -10, 0, {}}, {10, 10, 0, {}}, {-10, 10, 0, {}}};
  std::vector<Point> box = square;
  // The second face repeats the corners in the same order at z = 100, so corner i and corner i + 4
  // are the two ends of one edge.
  for (Point p : square) box.push_back({p.x, p.y, 100, {}});
  scene.collections.push_back(collectionOf("Detector/Plate", DrawAs::Polygon, {square}, true));
  scene.collections.push_back(collectionOf("Detector/Box", DrawAs::Prism, {box}, true));
  Collection tube =
      collectionOf("Detector/Tube", DrawAs::Cylinder, {{{0, 0, 0, {}}, {0, 0, 100, {}}}}, true);
  // The radii are set on the primitive, whose style is a separate copy of the collection's.
  tube.primitives[0].style.radius1 = tube.primitives[0].style.radius2 = 5;
  scene.collections.push_back(tube);
  // Too few points for its faces: its points are shown, in its colour.
  scene.collections.push_back(
      collectionOf("Detector/Stub", DrawAs::Prism, {{{0, 0, 10, {}}, {1, 1, 20, {}}}}, true));
  scene.collections.push_back(collectionOf("Hits", DrawAs::Point, {{{0, 0, 50, {}}}}));
  const std::string svg = SvgRenderer::Render(scene).svg;
  EXPECT_EQ(count(groupIn(svg, "z-x", "Detector/Stub"), "<circle"), 2u);
  // The line colour {10, 20, 30} is 0a141e in hex; the mark colour would have been c86400.
  EXPECT_NE(groupIn(svg, "z-x", "Detector/Stub").find("fill=\"#0a141e\""), std::string::npos);
  // Closed faces (Z) and the lines between them (M) in each projection.
  const struct {
    const char* path;
    // A plate is one closed outline with one move. The box and the tube have two closed faces plus
    // four separate lines joining them, which makes 2 closings and 2 + 4 = 6 moves.
    std::size_t closed, moves;
  } cases[] = {{"Detector/Plate", 1, 1}, {"Detector/Box", 2, 2 + 4}, {"Detector/Tube", 2, 2 + 4}};
  for (const auto& c : cases)
    for (const char* projection : {"x-y", "z-x", "z-y"}) {
      const std::string group = groupIn(svg, projection, c.path);
      // Stops the test here on an empty group, since the substr below would throw when no path
      // data is found.
      ASSERT_NE(group, "") << c.path << " " << projection;
      EXPECT_NE(group.find("fill=\"none\" stroke=\"#0a141e\""), std::string::npos) << group;
      const std::string d = group.substr(group.find(" d=\""));
      // The search for the closing quote starts at 4 to skip the opening ` d="`, so just the
      // letters of the path data are counted.
      EXPECT_EQ(count(d.substr(0, d.find("\"", 4)), "Z"), c.closed) << c.path << " " << projection;
      EXPECT_EQ(count(d.substr(0, d.find("\"", 4)), "M"), c.moves) << c.path << " " << projection;
    }
  EXPECT_TRUE(SvgRenderer::Render(scene).notes.empty());
}

TEST(SvgRenderer, FramesOnTheVisibleEventAndSaysWhatWasHidden) {
  Scene scene;
  scene.source = "hidden.heprep";
  // The detector box is a thousand times wider than the hits, which lie between 5 and 40. Framing
  // on it would put tick values far above the limit of 200 used below.
  const double far = 50000;
  scene.collections.push_back(collectionOf("Detector Geometry/World", DrawAs::Line,
                                           {{{-far, -far, -far, {}}, {far, far, far, {}}}}, true));
  scene.collections.back().hiddenCount = 1;
  Collection hits =
      collectionOf("Event/Hits", DrawAs::Point, {{{5, 5, 5, {}}}, {{25, 30, 40, {}}}});
  hits.hiddenCount = 2;
  scene.collections.push_back(hits);
  const std::string svg = SvgRenderer::Render(scene).svg;
  // The ticks of every panel stay within a few times the event's own size.
  const auto panel = svg.find("data-projection=\"x-y\"");
  const std::string labels = svg.substr(panel, svg.find("</g></g>", panel) - panel);
  for (std::size_t at = labels.find("text-anchor=\"end\">"); at != std::string::npos;
       at = labels.find("text-anchor=\"end\">", at + 1)) {
    // The searched text is 18 characters long, so the label starts at + 18 and ends before the
    // next tag. Labels with a bracket are skipped, as they are not plain numbers for stod.
    const std::string value = labels.substr(at + 18, labels.find('<', at) - at - 18);
    if (value.find('[') == std::string::npos) EXPECT_LT(std::fabs(std::stod(value)), 200) << value;
  }
  // The total adds up both collections, 1 + 2 = 3, while the legend row gives the two hits present
  // and the two hidden ones of that collection alone.
  EXPECT_NE(svg.find("3 objects hidden by Visibility"), std::string::npos);
  EXPECT_NE(svg.find("Event/Hits  2, 2 hidden"), std::string::npos);
}

TEST(SvgRenderer, OneNotePerKindAndALegendThatFits) {
  Scene scene;
  scene.source = "many.heprep";
  for (int top = 0; top < 3; ++top)
    for (int i = 0; i < 40; ++i) {
      scene.collections.push_back(
          collectionOf("Top" + std::to_string(top) + "/Volume" + std::to_string(i), DrawAs::Other,
                       {{{double(i), double(top), double(i), {}}}}));
      // Set on the collection and on its primitive, because collectionOf has already copied the
      // style.
      scene.collections.back().style.drawAsName = "Ellipsoid";
      scene.collections.back().primitives[0].style.drawAsName = "Ellipsoid";
    }
  const Display::SvgPicture picture = SvgRenderer::Render(scene);
  ASSERT_EQ(picture.notes.size(), 1u);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
  // how the list of paths goes on is left open.
  EXPECT_EQ(picture.notes[0].rfind(
                "DrawAs \"Ellipsoid\" is drawn as points in 120 collections: Top0/Volume0, ", 0),
            0u)
      << picture.notes[0];
  // Grouped under their top types: one row each, with every object counted.
  EXPECT_EQ(count(picture.svg, "class=\"legend-entry\""), 3u);
  // Each of the 40 collections under Top1 holds one object, hence 40 for both numbers.
  EXPECT_NE(picture.svg.find("Top1 (40 collections)  40"), std::string::npos);
}

TEST(SvgRenderer, CoincidingPointsAndStraightTracksStayApart) {
  Scene scene;
  scene.source = "coincide.heprep";
  const std::vector<Point> points = {{1, 2, 3, {}}, {4, 5, 6, {}}};
  scene.collections.push_back(collectionOf("TrackPoints", DrawAs::Point, {points}));
  scene.collections.push_back(collectionOf("SpacePoints", DrawAs::Point, {points}));
  scene.collections.push_back(collectionOf("Tracks/TKUStraightTrack", DrawAs::Line, {points}));
  scene.collections.push_back(collectionOf("Tracks/TKUHelicalTrack", DrawAs::Line, {points}));
  const std::string svg = SvgRenderer::Render(scene).svg;
  for (const char* projection : {"x-y", "z-x", "z-y"}) {
    // The later collection on the same places is a ring round the earlier one's marks.
    const std::string rings = groupIn(svg, projection, "SpacePoints");
    EXPECT_NE(rings.find("fill=\"none\""), std::string::npos) << rings;
    EXPECT_EQ(groupIn(svg, projection, "TrackPoints").find("fill=\"none\""), std::string::npos);
    // SVG paints later elements on top, so the rings come first in the text although their
    // collection was added second. Both searches start at the same panel to keep the positions
    // comparable.
    EXPECT_LT(svg.find("data-path=\"SpacePoints\"",
                       svg.find("data-projection=\"" + std::string(projection))),
              svg.find("data-path=\"TrackPoints\"",
                       svg.find("data-projection=\"" + std::string(projection))));
    // Both tracks run through the same two points and would cover each other exactly; the dashes
    // let the solid line show through.
    EXPECT_NE(groupIn(svg, projection, "Tracks/TKUStraightTrack").find("stroke-dasharray"),
              std::string::npos);
    EXPECT_EQ(groupIn(svg, projection, "Tracks/TKUHelicalTrack").find("stroke-dasharray"),
              std::string::npos);
  }
}

}  // namespace
