// Any bytes as a packed HepRep file: the zip and gzip readers give documents or a ReadError,
// never read outside the input, never inflate past their bound, and what they give reads as
// any other document does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "display/HepRepReader.h"
#include "display/PackedFile.h"
#include "display/fuzz/SceneCheck.h"

namespace {

constexpr std::size_t bound = std::size_t{1} << 20;

void parse(const std::string& text, const std::string& source) {
  try {
    FuzzCheck::CheckSceneText(Display::HepRepReader::Parse(text, source));
  } catch (const Display::ReadError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    // Both readers see every input, whatever its first bytes say.
    const std::string text = Display::Gunzip(bytes, bound, "fuzz.heprep.gz");
    if (text.size() > bound) std::abort();
    parse(text, "fuzz.heprep.gz");
  } catch (const Display::ReadError&) {
  }
  try {
    const Display::ZipArchive archive(bytes, "fuzz.zip");
    for (const Display::ZipArchive::Entry& entry : archive.entries()) {
      try {
        const std::string text = archive.Inflate(entry, bound);
        if (text.size() > bound || text.size() != entry.size) std::abort();
        parse(text, "fuzz.zip:" + entry.name);
      } catch (const Display::ReadError&) {
      }
    }
  } catch (const Display::ReadError&) {
  }
  return 0;
}
