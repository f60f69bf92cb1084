// tavo_look web: a static site that shows event files in the browser, in 3D.
#include <chrono>
#include <cstdio>

#include "Commands.h"
#include "display/WebSiteBuilder.h"
#include "tools/ToolSupport.h"

namespace TavoLook {

namespace {

constexpr const char* webHelp =
    "usage: tavo_look web FILE.heprep|DIR... -o SITE [-d GEOMETRY.heprep]\n\n"
    "Builds SITE, a static web site that shows the events in 3D with the detector around\n"
    "them, one spill's events per file and a selector to step through all of them. DIR\n"
    "stands for its OSKEEvent_<run>_<spill>_<event>.heprep files. The detector outlines\n"
    "come from GEOMETRY (a detector-geometry HepRep file), or else from the detector part of\n"
    "the first event file. Look at the site with `tavo_look serve SITE`.\n\n"
    "  -o, --output SITE              the site's directory\n"
    "  -d, --detector-geometry FILE   the detector outlines (old spelling: -g, --geometry)\n\n"
    "SITE is built beside itself and renamed into place when complete; an earlier site there\n"
    "is replaced, any other non-empty directory is refused.\n\n"
    "Exit status: 0 built, 1 an input could not be read or the site not written, 2 usage.\n";

// The page and libraries beside the shipped data: installed, or linked into the build tree.
Display::WebAssets webAssets() {
  return Display::WebAssets::Installed(TavoTools::shippedDataDir());
}

}  // namespace

int webCommand(const std::vector<std::string>& args) {
  std::string site;
  std::string geometry;
  const auto setGeometry = [&geometry](const std::string&, const std::string& v) { geometry = v; };
  std::vector<std::string> inputs;
  const int parsed =
      parseCommandLine("web", args,
                       {{nullptr, "output", 'o', "SITE", "",
                         [&site](const std::string&, const std::string& v) { site = v; }},
                        {nullptr, "detector-geometry", 'd', "FILE", "", setGeometry},
                        // The old spellings; -g is the geometry directory in the other tools.
                        {nullptr, "geometry", 'g', "FILE", nullptr, setGeometry}},
                       webHelp, inputs);
  if (parsed >= 0) return parsed;
  if (inputs.empty())
    return report("web", "no event file or directory given (see --help)", exitUsage);
  if (site.empty()) return report("web", "no site given: -o SITE (see --help)", exitUsage);

  const auto start = std::chrono::steady_clock::now();
  try {
    const Display::WebSiteBuilder builder(webAssets());
    const Display::WebSiteSummary s = builder.Build(inputs, geometry, site);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("tavo_look web: %zu events of %zu spills, %zu detector parts in %s (%.2f s)\n",
                s.events, s.spills, s.geometryParts, site.c_str(), seconds);
    if (s.skipped) {
      std::printf("tavo_look web: %zu objects left out: a coordinate not finite or beyond 1e9 mm\n",
                  s.skipped);
    }
    std::printf("look at it with: tavo_look serve %s\n", site.c_str());
  } catch (const Display::WebSiteError& error) {
    return report("web", error.what(), exitFailed);
  }
  return exitOk;
}

}  // namespace TavoLook
