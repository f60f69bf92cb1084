// tavo_look list: what the reader finds in each file, one collection a line.
#include <cstdio>

#include "Commands.h"
#include "display/HepRepReader.h"
#include "tools/OptionParser.h"

namespace TavoLook {

int listCommand(const std::vector<std::string>& args) {
  bool help = false;
  std::vector<std::string> files;
  try {
    files = TavoTools::parseOptions(
        args,
        {{nullptr, "help", 'h', nullptr, "",
          [&help](const std::string&, const std::string&) { help = true; }}},
        [&help] { return help; });
  } catch (const TavoTools::UsageError& e) {
    return report("list", std::string(e.what()) + " (see --help)", exitUsage);
  }
  if (help) {
    std::printf(
        "usage: tavo_look list FILE.heprep...\n\n"
        "Prints, for each file, one line per collection (type path): the path, its\n"
        "primitive count and its point count, separated by tabs. Detector collections\n"
        "are marked with a trailing \"detector\".\n");
    return exitOk;
  }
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
