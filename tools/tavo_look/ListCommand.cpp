// tavo_look list: what the reader finds in each file, one collection a line.
#include <cstdio>

#include "Commands.h"
#include "display/HepRepReader.h"

namespace TavoLook {

int listCommand(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::fputs(
          named("usage: tavo_look list FILE.heprep...\n\n"
                "Prints, for each file, one line per collection (type path): the path, its\n"
                "primitive count and its point count, separated by tabs. Detector collections\n"
                "are marked with a trailing \"detector\".\n")
              .c_str(),
          stdout);
      return exitOk;
    }
    if (arg.size() > 1 && arg[0] == '-') return report("list", "unknown option " + arg, exitUsage);
    files.push_back(arg);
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
