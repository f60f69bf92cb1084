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
                "Event/Blobs: DrawAs \"Prism\" is drawn as points"}));
  EXPECT_NE(picture.svg.find("<title>My caption &amp; more</title>"), std::string::npos);
}

TEST(SvgRenderer, AnEmptySceneIsStillAPicture) {
  Display::Scene scene;
  scene.source = "nothing.heprep";
  const Display::SvgPicture picture = SvgRenderer::Render(scene);
  EXPECT_TRUE(picture.notes.empty());
  EXPECT_EQ(picture.svg.rfind("</svg>\n"), picture.svg.size() - 7);
}

}  // namespace
