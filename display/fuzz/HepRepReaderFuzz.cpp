// Any bytes: the reader gives a scene or a ReadError, every text of the scene is clean UTF-8
// within its length, and the picture of every scene it gives is well-formed XML, valid UTF-8,
// whose geometry holds only finite numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "display/HepRepReader.h"
#include "display/SvgRenderer.h"
#include "display/Utf8Text.h"
#include "display/fuzz/SceneCheck.h"

namespace {

bool geometric(std::string_view name) {
  return name == "points" || name == "d" || name == "x" || name == "y" || name == "cx" ||
         name == "cy" || name == "r" || name == "width" || name == "height" || name == "transform";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Display::Scene scene;
  try {
    scene = Display::HepRepReader::Parse(text, "fuzz.heprep");
  } catch (const Display::ReadError&) {
    return 0;
  }
  FuzzCheck::CheckSceneText(scene);
  const Display::SvgPicture picture = Display::SvgRenderer::Render(scene);
  if (!Display::Utf8Text::IsClean(picture.svg)) std::abort();
  pugi::xml_document svg;
  if (!svg.load_buffer(picture.svg.data(), picture.svg.size())) std::abort();
  for (const pugi::xpath_node& found : svg.select_nodes("//*")) {
    for (const pugi::xml_attribute& attribute : found.node().attributes()) {
      if (!geometric(attribute.name())) continue;
      const std::string value = attribute.value();
      if (value.find("nan") != std::string::npos || value.find("inf") != std::string::npos)
        std::abort();
    }
  }
  return 0;
}
