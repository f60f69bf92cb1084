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
    "                     [-g GEOMETRY.heprep]\n\n"
    "Builds SITE, a static web site that shows the events in 3D with the detector around\n"
    "them, one spill's events per file and a selector to step through all of them. DIR\n"
    "stands for its OSKEEvent_<run>_<spill>_<event>.heprep (or .heprep.gz) files and its .zip\n"
    "archives of them (one event per entry); a file named itself may have any name (another\n"
    "program's HepRep file), and the page shows it by that name. The detector outlines come from GEOMETRY (every\n"
    "part of it is taken as detector), or else from the detector part of the first event.\n"
    "Look at the site with `tavo_look serve SITE`.\n\n"
    "SITE is built beside itself and renamed into place when complete; a site this command\n"
    "made (it carries a .tavo-site marker) is replaced, any other non-empty directory is\n"
    "refused and left as it is.\n\n"
    "Exit status: 0 built, 1 an input could not be read or the site not written, 2 usage.\n";

}  // namespace

Display::WebAssets webAssets() {
  const std::string data = TavoTools::shippedDataDir();
  std::error_code ec;
  if (!data.empty() && std::filesystem::is_directory(std::filesystem::path(data) / "web", ec)) {
    return Display::WebAssets::Installed(data);
  }
  return Display::WebAssets::InCheckout(TAVO_SOURCE_DIR);
}

int webCommand(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string site;
  std::string geometry;
  bool options = true;  // until "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(named(webHelp).c_str(), stdout);
      return exitOk;
    }
    if (arg == "-o" || arg == "--output" || arg == "-g" || arg == "--geometry") {
      if (i + 1 == args.size())
        return report("web", arg + " needs a value (see --help)", exitUsage);
      (arg == "-o" || arg == "--output" ? site : geometry) = args[++i];
      continue;
    }
    return report("web", "unknown option " + arg + " (see --help)", exitUsage);
  }
  if (inputs.empty())
    return report("web", "no event file or directory given (see --help)", exitUsage);
  if (site.empty()) return report("web", "no site given: -o SITE (see --help)", exitUsage);

  const auto start = std::chrono::steady_clock::now();
  try {
    const Display::WebSiteBuilder builder(webAssets());
    const Display::WebSiteSummary s = builder.Build(inputs, geometry, site);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto plural = [](std::size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::printf(
        "%s web: %s of %s, %s in %s (%.2f s)\n", name(),
        plural(s.events, "event", "events").c_str(), plural(s.spills, "spill", "spills").c_str(),
        plural(s.geometryParts, "detector part", "detector parts").c_str(), site.c_str(), seconds);
    if (s.skipped) {
      std::printf("%s web: %zu objects left out: a coordinate not finite or beyond 1e9 mm\n",
                  name(), s.skipped);
    }
    std::printf("look at it with: %s serve %s\n", TavoTools::commandForHints(name()).c_str(),
                site.c_str());
  } catch (const Display::WebSiteError& error) {
    return report("web", error.what(), exitFailed);
  }
  return exitOk;
}

}  // namespace TavoLook
