/*
 * Builds the HepRApp command from two optional directories and runs it when both are set. A
 * missing directory brings a warning on stderr and a shorter printed line, not a failure.
 */
#include "event-viewer/ViewerLaunch.h"

#include <iostream>

#include "io/Spawn.h"

namespace EventViewer {

namespace {

// A viewer that does not start is reported on stderr only; the caller gets no result to act on.
void launchViewer(const std::string& program, const std::string& jar, const std::string& file) {
  const Io::SpawnResult ran = Io::spawnAndWait({program, "-jar", jar, "-file", file});
  if (!ran.started) {
    std::cerr << "ERROR: Could not start the HepRApp viewer: " << program << ": " << ran.describe()
              << std::endl;
  }
}

}  // namespace

void ShowInViewer(int display, const std::string& outputFile, const ExportEnvironment& env) {
  std::cout << display << std::endl;
  const std::string javaDir = env.javaDir.value_or("");
  const std::string heprappDir = env.heprappDir.value_or("");
  const bool haveJava = env.javaDir.has_value();
  const bool haveHepRApp = env.heprappDir.has_value();
  if (!haveJava)
    std::cerr << "WARNING: No java directory selected! HepRApp display unavailable! "
              << "Select directory in which your JRE can be found!" << std::endl;
  if (!haveHepRApp)
    std::cerr << "WARNING: No HepRapp directory selected! HepRApp display unavailable! "
              << "Select directory in which your HepRApp.jar can be found!" << std::endl;
  const std::string java = javaDir + "/bin/java";
  const std::string jar = heprappDir + "/HepRApp.jar";
  // The printed line holds just the known parts: with neither directory set it is the output
  // file's path alone, with both it is the full command.
  std::string line;
  if (haveJava) line += java + " -jar ";
  if (haveHepRApp) line += jar + " -file ";
  line += outputFile;
  std::cout << line << std::endl;
  if (haveJava && haveHepRApp) launchViewer(java, jar, outputFile);
}

}  // namespace EventViewer
