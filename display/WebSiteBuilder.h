#ifndef TAVO_DISPLAY_WEBSITEBUILDER_H
#define TAVO_DISPLAY_WEBSITEBUILDER_H

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace Display {

// A site that could not be built; what() says which input or output and what to do.
class WebSiteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The event view's files in the page directory, which the site's page and the live page both
// load: viewer.js, the modules it imports, its style sheet.
inline constexpr std::array<const char*, 9> kViewerFiles = {
    "viewer.js",    "view-base.js",   "view-camera.js", "view-controls.js", "view-detector.js",
    "view-draw.js", "view-legend.js", "view-pick.js",   "viewer.css"};

// Where the site's fixed files come from: the viewer page and three's ES module build with its
// licence, which goes into every site beside it.
struct WebAssets {
  std::filesystem::path pageDir;       // index.html, site.js, the view's files, live.*
  std::filesystem::path threeModule;   // three.module.js
  std::filesystem::path threeLicence;  // three's LICENSE

  // The page in display/web of a checkout and the npm packages ./setup installed there.
  static WebAssets InCheckout(const std::filesystem::path& checkout);
  // As installed in the shipped data directory: web/page, web/three.
  static WebAssets Installed(const std::filesystem::path& dataDir);
};

struct WebSiteSummary {
  std::size_t events = 0;
  std::size_t spills = 0;         // events files
  std::size_t geometryParts = 0;  // OBJ files
  std::size_t skipped = 0;        // objects left out: a coordinate not drawable
};

// Builds a static site that shows HepRep event files in the browser:
//   SITE/index.html, site.js, kViewerFiles    the page
//   SITE/lib/three/                           three.module.js and its LICENSE
//   SITE/events/run_R_spill_S.json            one spill's events, keyed "run R spill S event E"
//   SITE/geometry/NN.obj                      one detector part each, as OBJ line elements
//   SITE/site.json                            the list of events and parts the page reads
//   SITE/.tavo-site                           the marker: "tavo_look web site", format 1
// Inputs are event files named OSKEEvent_<run>_<spill>_<event>.heprep (or .heprep.gz), zip
// archives of them (each entry one event), or directories whose such files are taken. The site
// is built in a locked directory .SITE.building-XXXXXX beside SITE and renamed into place when
// complete, so a failed build leaves no site behind and an earlier site untouched; a build
// directory a killed run left is removed by the next build beside it. An existing SITE is
// replaced only when it is empty or carries the marker; anything else is refused.
class WebSiteBuilder {
 public:
  explicit WebSiteBuilder(WebAssets assets) : _assets(std::move(assets)) {}

  // geometryFile: a detector-geometry HepRep file whose collections are all outlines; empty
  // to take the detector collections of the first event file instead.
  WebSiteSummary Build(const std::vector<std::string>& inputs, const std::string& geometryFile,
                       const std::filesystem::path& site) const;

 private:
  WebAssets _assets;
};

}  // namespace Display

#endif
