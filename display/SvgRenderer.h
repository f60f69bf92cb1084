#ifndef TAVO_DISPLAY_SVGRENDERER_H
#define TAVO_DISPLAY_SVGRENDERER_H

#include <string>
#include <vector>

#include "display/Scene.h"

namespace Display {

struct SvgOptions {
  // The picture's title; empty: made from the scene's file name (run, spill and event of an
  // OSKEEvent_<run>_<spill>_<event>.heprep, else the name itself).
  std::string title;
};

struct SvgPicture {
  std::string svg;                 // one self-contained SVG document
  std::vector<std::string> notes;  // what the picture says it could not draw, also shown on it
};

// What fired and how much there is, for captions: the detector parts holding an event hit
// ("TOF0", "TKU", ...) and the object count of each top-level event type.
struct SceneSummary {
  std::vector<std::string> fired;
  std::vector<std::pair<std::string, std::size_t>> counts;
  std::size_t hidden = 0;  // primitives hidden by a false Visibility, detector included

  // "TOF0 TOF1 TKU fired; TOFPoints 3, SpacePoints 10" or "no event objects".
  std::string caption() const;
};

// Draws a scene as projections: x-y, z-x and z-y of the whole event, and for each tracker of
// the geometry its x-y, z-x and z-y over the tracker's length, so that a helix shows its turns.
// Each panel is framed on the event's visible objects with the detector faint behind it and
// keeps one scale for both of its axes; a legend with each event collection's count and a
// tooltip on every event object.
class SvgRenderer {
 public:
  // Coordinates beyond this many mm are taken as broken rather than stretching the axes.
  static constexpr double kMaxCoordinate = Display::kMaxCoordinate;

  static SvgPicture Render(const Scene& scene, const SvgOptions& options = {});
  // A small picture for a contact sheet: the x-y view of each tracker (of the whole event when
  // the geometry has no tracker) and a caption of what fired and how much there is.
  static std::string RenderThumbnail(const Scene& scene, const SvgOptions& options = {});
  static SceneSummary Summarize(const Scene& scene);
  // "Run 4021, spill 2, event 1" for .../OSKEEvent_4021_2_1.heprep; the file's name otherwise.
  static std::string TitleFor(const std::string& path);
};

}  // namespace Display

#endif
