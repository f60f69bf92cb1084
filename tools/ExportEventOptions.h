#ifndef TAVO_TOOLS_EXPORTEVENTOPTIONS_H
#define TAVO_TOOLS_EXPORTEVENTOPTIONS_H

// tavo-export-event's command line: its options, their parsing and the usage text.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace ExportEvent {

// The tool as it was started (tavo-export-event, or the name of a link to it).
std::string prog();

enum Status {
  kExported = 0,
  kInputError = 1,
  kUsage = 2,
  kNotSelected = 3,
  kNoSuchEvent = 4,
  kNoSuchSpill = 5,
  kExportFailed = 6,
};

struct Options {
  bool help = false;
  bool version = false;
  std::string stream;
  std::optional<long> line;
  std::optional<int> spill;
  std::optional<int> run;
  std::vector<int> events;  // empty: event 0, unless allEvents
  bool allEvents = false;
  int mode = 0;
  int display = 0;
  bool buffered = true;  // as the runner; --flush-lines for the module's own default
  std::optional<std::string> outputDir, geometryDir, detectorGeometry, javaDir, heprappDir;
};

// Throws TavoTools::UsageError for a command line that cannot be taken.
Options parseOptions(int argc, char** argv);
void usage(std::ostream& out);

}  // namespace ExportEvent

#endif
