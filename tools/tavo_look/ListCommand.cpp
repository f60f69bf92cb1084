// tavo_look list: what the reader finds in each event, one collection a line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Commands.h"
#include "display/HepRepReader.h"
#include "display/Utf8Text.h"

namespace TavoLook {

namespace {

// Prints a summary line and a tab-separated table for each event in the given files.
// HepRepReader::ReadEach hands listCommand one scene at a time, and printScene adds up its
// collections, asks firedDetectors which detectors have data, and prints the rows. zRange serves
// both the table's extents and the matching of time-of-flight points to stations. A file that
// cannot be read is reported and the next one is tried, with the failure kept for the exit status.
constexpr const char* help =
    "usage: tavo_look list FILE...\n\n"
    "Prints, for each event of each file (.heprep, .heprep.gz, or each entry of a .zip), a\n"
    "summary line naming the detectors with data, then a header line and one line per\n"
    "collection (type path), separated by tabs:\n"
    "  collection   the type path\n"
    "  primitives   objects drawn (visible)\n"
    "  points       their points\n"
    "  hidden       objects hidden by Visibility false\n"
    "  z from (mm), z to (mm)   the extent of the points along the beam, \"-\" for none\n"
    "  part         \"detector\" (outlines) or \"event\" (data)\n"
    "With several events, each begins with a line \"== FILE\".\n\n"
    "Names and values are read as UTF-8 (an invalid byte becomes U+FFFD) and cut with an\n"
    "ellipsis after 1024 bytes (names after 256); control characters are shown escaped.\n";

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Six significant digits: 12345.678 is printed as 12345.7, and very large or small values switch
// to an exponent, so the buffer has room to spare.
std::string millimetres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The range starts inside out, from plus to minus infinity, so the first point sets both ends and
// a range without points is recognised by lo > hi. Such a range also holds no finite z.
struct ZRange {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool empty() const { return lo > hi; }
  bool holds(double z) const { return z >= lo - 1.0 && z <= hi + 1.0; }  // 1 mm of slack
};

// Points that isDrawable refuses are left out, so they cannot stretch the extent. If none remains,
// the range stays empty and the table shows "-".
ZRange zRange(const Display::Collection& collection) {
  ZRange range;
  for (const Display::Primitive& primitive : collection.primitives)
    for (const Display::Point& point : primitive.points)
      if (Display::isDrawable(point)) {
        range.lo = std::min(range.lo, point.z);
        range.hi = std::max(range.hi, point.z);
      }
  return range;
}

// The detectors that gave the event data, in beam-line order: a tracker's collections carry
// its name; a time-of-flight point belongs to the station whose outline holds its z.
std::string firedDetectors(const Display::Scene& scene) {
  // The positions in this list are used as bare numbers below: 2 and 3 for the trackers, 0, 1 and
  // 4 for the stations, 5 for the length. A change to the order has to be carried through to all
  // of them.
  static const char* const order[] = {"TOF0", "TOF1", "TKU", "TKD", "TOF2"};
  bool fired[5] = {};
  for (const Display::Collection& c : scene.collections) {
    // Outlines are present whether or not a detector fired, so they say nothing about data; nor
    // does a collection with nothing drawn.
    if (c.detector || c.primitives.empty()) continue;
    if (c.path.find("TKU") != std::string::npos) fired[2] = true;
    if (c.path.find("TKD") != std::string::npos) fired[3] = true;
    // A tracker's name may stand anywhere in the path, but a time-of-flight collection is known by
    // a path that begins with TOF.
    if (c.path.rfind("TOF", 0) != 0) continue;
    for (const int station : {0, 1, 4}) {
      // Without an outline in the scene a station cannot be matched, and its points are then not
      // credited to it.
      const Display::Collection* outline = scene.find(std::string("Detector/") + order[station]);
      if (!outline) continue;
      const ZRange range = zRange(*outline);
      for (const Display::Primitive& primitive : c.primitives)
        for (const Display::Point& point : primitive.points)
          if (range.holds(point.z)) fired[station] = true;
    }
  }
  std::string names;
  for (int i = 0; i < 5; ++i)
    if (fired[i]) names += std::string(names.empty() ? "" : " ") + order[i];
  return names.empty() ? "none" : names;
}

void printScene(const Display::Scene& scene, bool named) {
  if (named) std::printf("== %s\n", Display::Utf8Text::ForTerminal(scene.source, 4096).c_str());
  std::size_t primitives = 0, points = 0, hidden = 0;
  for (const Display::Collection& c : scene.collections) {
    primitives += c.primitives.size();
    points += c.pointCount();
    hidden += c.hiddenCount;
  }
  std::printf("%s, %s, %s, %zu hidden; detectors with data: %s\n",
              plural(scene.collections.size(), "collection", "collections").c_str(),
              plural(primitives, "primitive", "primitives").c_str(),
              plural(points, "point", "points").c_str(), hidden, firedDetectors(scene).c_str());
  std::printf("collection\tprimitives\tpoints\thidden\tz from (mm)\tz to (mm)\tpart\n");
  for (const Display::Collection& c : scene.collections) {
    const ZRange range = zRange(c);
    // The c_str() pointers come from temporary strings that live until the end of this whole
    // statement, so they must be used within the call and not stored first.
    std::printf("%s\t%zu\t%zu\t%zu\t%s\t%s\t%s\n",
                Display::Utf8Text::ForTerminal(c.path, 4096).c_str(), c.primitives.size(),
                c.pointCount(), c.hiddenCount, range.empty() ? "-" : millimetres(range.lo).c_str(),
                range.empty() ? "-" : millimetres(range.hi).c_str(),
                c.detector ? "detector" : "event");
  }
}

}  // namespace

int listCommand(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  const int parsed = parseCommandLine("list", args, {}, help, files);
  // Zero or more is a finished run, such as --help or a usage error; only -1 goes on to the files.
  if (parsed >= 0) return parsed;
  if (files.empty()) return report("list", "no file given (see --help)", exitUsage);
  int status = exitOk;
  for (const std::string& file : files) {
    try {
      Display::HepRepReader::ReadEach(file, [&](Display::Scene&& scene) {
        // An archive's entries are always named: which event is which is in the name.
        const bool named = files.size() > 1 || scene.source != file;
        printScene(scene, named);
      });
    } catch (const Display::ReadError& error) {
      // The status is set and the loop goes on. Events already printed from the same file stay in
      // the output, and a later good file does not reset the status.
      status = report("list", error.what(), exitFailed);
    }
  }
  return status;
}

}  // namespace TavoLook
