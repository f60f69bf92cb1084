// tavo_look svg: one picture per HepRep file, optionally also as PNG.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "display/AtomicFile.h"
#include "display/HepRepReader.h"
#include "display/SvgRenderer.h"
#include "display/Utf8Text.h"
#include "io/Spawn.h"

namespace TavoLook {

namespace {

constexpr const char* kConverter = "rsvg-convert";

const char* const kHelp =
    "usage: tavo_look svg FILE.heprep... [-o DIR] [--png] [--thumbnails] [--caption TEXT]\n"
    "\n"
    "Draws each HepRep file as one SVG picture: the x-y, z-x and z-y projections of the\n"
    "event and of each tracker, with the detector faint behind the event, a legend with\n"
    "each collection's count and a tooltip on every object. X.heprep gives X.svg, beside\n"
    "it or in DIR.\n"
    "\n"
    "  -o, --output-dir DIR  write the pictures into DIR (created when missing)\n"
    "  --png                 also write X.png, made by rsvg-convert (Debian: librsvg2-bin)\n"
    "  --thumbnails          also write X.thumb.svg, a small picture for a contact sheet:\n"
    "                        the x-y view of each tracker and what fired\n"
    "  --caption TEXT        the title of the pictures; default: run, spill and event from\n"
    "                        the name OSKEEvent_<run>_<spill>_<event>.heprep, else the name\n"
    "\n"
    "Exit status: 0 every picture written, 1 some file could not be read or written,\n"
    "2 usage error.\n";

// The program's path on PATH, or empty: looked up before any picture is drawn, so that a
// missing converter is said once and up front.
std::string onPath(const std::string& program) {
  // An unset PATH falls back to the two usual system directories; a PATH that is set but empty is
  // one empty entry, meaning the current directory.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The comparison includes the size itself so that an empty entry after a trailing colon is still
  // looked at.
  while (start <= dirs.size()) {
    // When no colon is left, find returns npos and min turns it into the string's end. An empty
    // entry means the current directory: "/a::/b" gives "/a", then "." (start and end both 3),
    // then "/b", after which start is 7, past the size of 6, and the loop ends.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + program;
    struct stat info {};
    // Directories can carry execute permission too, so the regular-file test is needed beside
    // access. The first match wins, as in a shell's own search.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

// Runs the converter on svg into png's temporary file, with no shell in between.
void convertToPng(const std::string& program, const std::string& svg, Display::AtomicFile& png) {
  // Each argument is passed as its own string, so spaces or quotes in a file name need no
  // escaping.
  const Io::SpawnResult ran =
      Io::spawnAndWait({program, "--format", "png", "--output", png.temporaryPath(), svg});
  // A converter that never started and one that ran but failed get different messages. Both throw
  // before the commit, so a partial PNG does not take the target's name.
  if (!ran.started) throw std::runtime_error("cannot start " + program + ": " + ran.describe());
  if (!ran.succeeded())
    throw std::runtime_error(std::string(kConverter) + " could not convert " + svg + " (" +
                             ran.describe() + ")");
  png.commit();
}

// Gives the output path without its picture extension; callers append ".svg", ".thumb.svg" or
// ".png". The .gz goes first so that the .heprep beneath it is seen: "runs/a.heprep.gz" becomes
// "runs/a", or "out/a" when outputDir is "out". Any other extension stays, so "b.dat" keeps its
// full name.
std::string outputStem(const std::string& input, const std::string& outputDir) {
  std::filesystem::path path(input);
  std::filesystem::path name = path.filename();
  if (name.extension() == ".gz") name.replace_extension();
  if (name.extension() == ".heprep") name.replace_extension();
  const std::filesystem::path dir =
      outputDir.empty() ? path.parent_path() : std::filesystem::path(outputDir);
  return (dir / name).string();
}

// The options of one svg command together with the state shared by all its input files. It is
// filled by the command line, completed by prepare, and then passed to drawScene for each event.
struct SvgRun {
  // Empty means that each picture goes beside its input.
  std::string outputDir;
  std::string caption;
  bool png = false;
  bool thumbnails = false;
  // Set by prepare, and only when png is true; drawScene relies on it being non-empty in that
  // case.
  std::string pngProgram;
  // Two inputs of the same name into one directory would give one picture: the second is
  // refused rather than drawn over the first.
  std::map<std::string, std::string> drawnFrom;
};

// The output directory made and the converter found, or the exit status that says why not.
std::optional<int> prepare(SvgRun& run) {
  if (!run.outputDir.empty()) {
    std::error_code error;
    // A directory that already exists is no error here. The is_directory test then covers a path
    // that exists as something else, for which error may be unset and has no message to give.
    std::filesystem::create_directories(run.outputDir, error);
    if (error || !std::filesystem::is_directory(run.outputDir))
      return report("svg",
                    "cannot use " + run.outputDir + " as the output directory: " +
                        (error ? error.message() : "not a directory"),
                    exitFailed);
  }
  // Checked once for the whole run, so a missing converter stops the command before the first
  // event is read.
  if (run.png) {
    run.pngProgram = onPath(kConverter);
    if (run.pngProgram.empty())
      return report("svg",
                    "--png needs rsvg-convert, which is not on PATH: install it (Debian: "
                    "apt-get install librsvg2-bin) or leave out --png; nothing was written",
                    exitFailed);
  }
  return std::nullopt;
}

// The pictures of one event, read from file (an archive's entries as if they lay beside it).
void drawScene(SvgRun& run, const std::string& file, const Display::Scene& scene) {
  // A scene's source is either the file itself or the file's name, one separator character and the
  // entry's name. For "runs/a.zip" with entry "e1.heprep", substr drops the archive name and the
  // separator, and the result is "runs/e1.heprep". A source that differs from file must be at
  // least as long as file plus one, or substr throws.
  const std::string input =
      scene.source == file
          ? file
          : (std::filesystem::path(file).parent_path() / scene.source.substr(file.size() + 1))
                .string();
  const std::string stem = outputStem(input, run.outputDir);
  // emplace leaves an existing entry alone, so earlier still names the first source. With -o out,
  // "a/x.heprep" and "b/x.heprep" both give the stem "out/x", and the second is refused before
  // anything is rendered. Naming the same input twice is refused too. The stem stays claimed even
  // if drawing fails later on.
  const auto [earlier, fresh] = run.drawnFrom.emplace(stem, scene.source);
  if (!fresh)
    throw std::runtime_error(scene.source + ": its picture " + stem +
                             ".svg would replace that of " + earlier->second +
                             "; draw the two into different directories");
  Display::SvgOptions options;
  options.title = run.caption;
  const Display::SvgPicture picture = Display::SvgRenderer::Render(scene, options);
  // Written under a temporary name and given its final one by commit, so an exception in between
  // leaves the target without half a picture.
  Display::AtomicFile svg(stem + ".svg");
  svg.write(picture.svg);
  svg.commit();
  // Notes go to stderr, which keeps stdout to the list of files written.
  for (const std::string& note : picture.notes)
    std::fprintf(stderr, "tavo_look svg: %s: %s\n",
                 Display::Utf8Text::ForTerminal(scene.source, 2000).c_str(),
                 Display::Utf8Text::ForTerminal(note, 2000).c_str());
  std::printf("tavo_look svg: wrote %s\n", svg.target().c_str());
  if (run.thumbnails) {
    Display::AtomicFile thumbnail(stem + ".thumb.svg");
    thumbnail.write(Display::SvgRenderer::RenderThumbnail(scene, options));
    thumbnail.commit();
    std::printf("tavo_look svg: wrote %s\n", thumbnail.target().c_str());
  }
  if (run.png) {
    Display::AtomicFile pngFile(stem + ".png");
    // The converter reads the SVG from disk under its final name, so the SVG must be committed
    // before this step. If conversion fails, the SVG and any thumbnail stay in place and the
    // event's file is reported as failed.
    convertToPng(run.pngProgram, svg.target(), pngFile);
    std::printf("tavo_look svg: wrote %s\n", pngFile.target().c_str());
  }
}

}  // namespace

// Draws every event of every file and returns exitFailed if any file had trouble. Setup errors end
// the command at once, whereas errors in one file do not keep the next from being drawn.
int svgCommand(const std::vector<std::string>& args) {
  SvgRun run;
  // Makes the action for an option without a value. The action holds a reference to a member of
  // run, so run must outlive the parsing.
  const auto flag = [](bool& set) {
    return [&set](const std::string&, const std::string&) { set = true; };
  };
  std::vector<std::string> files;
  const int parsed =
      parseCommandLine("svg", args,
                       {{nullptr, "output-dir", 'o', "DIR", "", valueOption(run.outputDir)},
                        {nullptr, "png", 0, nullptr, "", flag(run.png)},
                        {nullptr, "thumbnails", 0, nullptr, "", flag(run.thumbnails)},
                        {nullptr, "caption", 0, "TEXT", "", valueOption(run.caption)}},
                       kHelp, files);
  if (parsed >= 0) return parsed;
  if (files.empty()) return report("svg", "no file given (see --help)", exitUsage);
  if (const auto failed = prepare(run)) return *failed;
  int status = exitOk;
  for (const std::string& file : files) {
    // The try is inside the loop so that a failure costs only the rest of its own file. In an
    // archive, events after the failing one are not drawn, but those already committed remain.
    // Running out of memory is a std::exception as well, so it is reported here for the one file
    // and does not reach main.
    try {
      // One picture per event.
      Display::HepRepReader::ReadEach(file,
                                      [&](Display::Scene&& scene) { drawScene(run, file, scene); });
    } catch (const std::exception& error) {
      // Nothing sets status back to exitOk, so one failure decides the exit status even when later
      // files succeed.
      status = report("svg", error.what(), exitFailed);
    }
  }
  return status;
}

}  // namespace TavoLook
