// tavo_look web: a static site that shows event files in the browser, in 3D.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Commands.h"
#include "display/WebSiteBuilder.h"
#include "tools/ToolSupport.h"

namespace TavoLook {

namespace {

constexpr const char* webHelp =
    "usage: tavo_look web FILE.heprep|FILE.heprep.gz|ARCHIVE.zip|DIR... -o SITE\n"
    "                     [-d GEOMETRY.heprep]\n\n"
    "Builds SITE, a static web site that shows the events in 3D with the detector around\n"
    "them, one spill's events per file and a selector to step through all of them. DIR\n"
    "stands for its OSKEEvent_<run>_<spill>_<event>.heprep (or .heprep.gz) files and its .zip\n"
    "archives of them (one event per entry); a file named itself may have any name (another\n"
    "program's HepRep file), and the page shows it by that name. The detector outlines come from GEOMETRY (every\n"
    "part of it is taken as detector), or else from the detector part of the first event.\n"
    "Look at the site with `tavo_look serve SITE`.\n\n"
    "  -o, --output SITE              the site's directory\n"
    "  -d, --detector-geometry FILE   the detector outlines (old spelling: -g, --geometry)\n\n"
    "SITE is built beside itself and renamed into place when complete; a site this command\n"
    "made (it carries a .tavo-site marker) is replaced, any other non-empty directory is\n"
    "refused and left as it is.\n\n"
    "Exit status: 0 built, 1 an input could not be read or the site not written, 2 usage.\n";

}  // namespace

// Chooses between the assets of a source checkout and those of an installation, depending on
// whether the geometry entry in the data directory is a symbolic link.
Display::WebAssets webAssets() {
  const std::filesystem::path data = TavoTools::shippedDataDir();
  // The build tree's data are links into the checkout: its page and npm libraries go with them.
  // So no path of the checkout is compiled in.
  std::error_code ec;
  // A missing or unreadable entry gives false and sets ec without throwing, which leads to the
  // installed layout.
  if (std::filesystem::is_symlink(data / "geometry", ec)) {
    // canonical resolves the link and the two parent_path calls climb out of it: a link to
    // "/src/t/data/geometry" gives "/src/t". The checkout must therefore keep its geometry
    // directory exactly two levels below its root.
    const std::filesystem::path checkout =
        std::filesystem::canonical(data / "geometry", ec).parent_path().parent_path();
    // A dangling link makes canonical fail and set ec; the installed layout is used then as well.
    if (!ec) return Display::WebAssets::InCheckout(checkout);
  }
  return Display::WebAssets::Installed(data);
}

// Checks the command line, lets WebSiteBuilder do the whole build and prints a summary. Nothing is
// built unless there is both an input and a site.
int webCommand(const std::vector<std::string>& args) {
  std::string site;
  std::string geometry;
  std::vector<std::string> inputs;
  // Both spellings of the geometry option write to the same string, so the one given last wins.
  // Without either, geometry stays empty, and Build receives it that way.
  const int parsed =
      parseCommandLine("web", args,
                       {{nullptr, "output", 'o', "SITE", "", valueOption(site)},
                        {nullptr, "detector-geometry", 'd', "FILE", "", valueOption(geometry)},
                        // The old spellings; -g is the geometry directory in the other tools.
                        {nullptr, "geometry", 'g', "FILE", nullptr, valueOption(geometry)}},
                       webHelp, inputs);
  if (parsed >= 0) return parsed;
  if (inputs.empty())
    return report("web", "no event file or directory given (see --help)", exitUsage);
  if (site.empty()) return report("web", "no site given: -o SITE (see --help)", exitUsage);

  // A steady clock keeps the printed duration right even if the system time is changed during a
  // long build. The time includes finding the assets.
  const auto start = std::chrono::steady_clock::now();
  try {
    const Display::WebSiteBuilder builder(webAssets());
    const Display::WebSiteSummary s = builder.Build(inputs, geometry, site);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Returns a temporary string, for example "1 event" or "0 events". The c_str() pointers taken
    // below stay valid because the temporaries live until the whole printf statement has ended.
    const auto plural = [](std::size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::printf(
        "tavo_look web: %s of %s, %s in %s (%.2f s)\n", plural(s.events, "event", "events").c_str(),
        plural(s.spills, "spill", "spills").c_str(),
        plural(s.geometryParts, "detector part", "detector parts").c_str(), site.c_str(), seconds);
    // Objects left out are mentioned only when there are some, and they do not change the exit
    // status: the site still counts as built.
    if (s.skipped) {
      std::printf("tavo_look web: %zu objects left out: a coordinate not finite or beyond 1e9 mm\n",
                  s.skipped);
    }
    std::printf("look at it with: tavo_look serve %s\n", site.c_str());
  } catch (const Display::WebSiteError& error) {
    // Only the builder's own error type is turned into a message here. A failed allocation passes
    // through to main, which has its own handler for it.
    return report("web", error.what(), exitFailed);
  }
  return exitOk;
}

}  // namespace TavoLook
