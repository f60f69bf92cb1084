#include "display/SvgRenderer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/HepRepReader.h"

namespace {

using Display::SvgRenderer;

TEST(SvgRenderer, TitleFromTheEventFileName) {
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
  EXPECT_EQ(picture.notes,
            (std::vector<std::string>{
                "3 points not drawn: 2 with a coordinate that is not finite, 1 beyond 1e9 mm",
                "Event/Blobs: DrawAs \"Ellipsoid\" is drawn as points"}));
  EXPECT_NE(picture.svg.find("<title>My caption &amp; more</title>"), std::string::npos);
}

TEST(SvgRenderer, ExtremeButDrawableRangesStillMakeAPicture) {
  // Same points, a tiny span far from zero, the whole drawable range.
  const std::vector<std::vector<double>> cases = {
      {5e8, 5e8}, {1e8, 1e8 + 1e-6}, {9.99e8, 9.99e8 + 2e-7}, {-1e9, 1e9}, {0, 1e-300}, {0, 1e-320}, {-3, -3}};
  for (const auto& xs : cases) {
    Display::Scene scene;
    scene.source = "extreme.heprep";
    Display::Collection collection;
    collection.path = collection.name = "Hits";
    collection.style.drawAs = Display::DrawAs::Line;
    collection.primitives.emplace_back();
    collection.primitives.back().style = collection.style;
    for (const double x : xs) collection.primitives.back().points.push_back({x, x, x, {}});
    scene.collections.push_back(collection);
    const std::string svg = SvgRenderer::Render(scene).svg;
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7) << xs[0];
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
