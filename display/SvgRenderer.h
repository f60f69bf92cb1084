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

// Draws a scene as three projections (x-y looking along the beam, z-x and z-y from the side),
// each with its own axes in mm and one scale for both of its axes; the detector faint behind
// the event, a legend with each event collection's count, a tooltip on every event object.
class SvgRenderer {
 public:
  // Coordinates beyond this many mm are taken as broken rather than stretching the axes.
  static constexpr double maxCoordinate = Display::maxCoordinate;

  static SvgPicture Render(const Scene& scene, const SvgOptions& options = {});
  // "Run 4021, spill 2, event 1" for .../OSKEEvent_4021_2_1.heprep; the file's name otherwise.
  static std::string TitleFor(const std::string& path);
};

}  // namespace Display

#endif
