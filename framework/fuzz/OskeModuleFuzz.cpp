// Feeds arbitrary bytes to the geometry parser as a module file. The input becomes Fuzz.dat in a
// scratch directory that also holds Other.dat, so placing a file, and a file placing itself, are
// reached too. Anything but the parser's own exception escaping, or a sanitizer report, is a find.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/Exception.h"
#include "framework/OskeModule.h"

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oske_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    path = pattern;
    std::ofstream(path + "/Other.dat")
        << "Position 1 2 3 cm\nModule Inner\n{\n  Rotation 0 90 0\n}\n";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir dir;
  const std::string file = dir.path + "/Fuzz.dat";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const OskeModule root(file);
    // Walk what was built, as the exporter does.
    for (const OskeModule* m : root.findModulesByName("Fuzz.dat/Other.dat")) {
      (void)m->globalRotation();
      if (const OskeModule* d = m->daughter(0)) (void)d->globalPosition();
    }
    for (int i = 0; i <= root.numberOfDaughters(); ++i)
      if (const OskeModule* d = root.daughter(i)) (void)d->fullName();
  } catch (const TAVO::Exceptions::Exception&) {
  }
  return 0;
}
