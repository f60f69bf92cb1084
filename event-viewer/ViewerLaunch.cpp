#include "event-viewer/ViewerLaunch.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

extern char** environ;

namespace EventViewer {

namespace {

void launchViewer(const std::string& program, const std::string& jar, const std::string& file) {
  std::vector<std::string> args = {program, "-jar", jar, "-file", file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    std::cerr << "ERROR: Could not start the HepRApp viewer: " << program << ": "
              << std::strerror(error) << std::endl;
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
  std::string line;
  if (haveJava) line += java + " -jar ";
  if (haveHepRApp) line += jar + " -file ";
  line += outputFile;
  std::cout << line << std::endl;
  if (haveJava && haveHepRApp) launchViewer(java, jar, outputFile);
}

}  // namespace EventViewer
