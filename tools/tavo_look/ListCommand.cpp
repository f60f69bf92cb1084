// tavo_look list: what the reader finds in each file, one collection a line.
#include <cstdio>

#include "Commands.h"
#include "display/HepRepReader.h"

namespace TavoLook {

namespace {

constexpr const char* listHelp =
    "usage: tavo_look list FILE.heprep...\n\n"
    "Prints, for each file, one line per collection (type path): the path, its\n"
    "primitive count and its point count, separated by tabs. Detector collections\n"
    "are marked with a trailing \"detector\".\n";

}  // namespace

int listCommand(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  const int parsed = parseCommandLine("list", args, {}, listHelp, files);
  if (parsed >= 0) return parsed;
  if (files.empty()) return report("list", "no file given (see --help)", exitUsage);
  int status = exitOk;
  for (const std::string& file : files) {
    try {
      const Display::Scene scene = Display::HepRepReader::Read(file);
      if (files.size() > 1) std::printf("%s\n", file.c_str());
      for (const Display::Collection& collection : scene.collections) {
        std::printf("%s\t%zu\t%zu%s\n", collection.path.c_str(), collection.primitives.size(),
                    collection.pointCount(), collection.detector ? "\tdetector" : "");
      }
    } catch (const Display::ReadError& error) {
      status = report("list", error.what(), exitFailed);
    }
  }
  return status;
}

}  // namespace TavoLook
