#ifndef TAVO_EVENT_VIEWER_HELIXSAMPLING_H
#define TAVO_EVENT_VIEWER_HELIXSAMPLING_H

#include <vector>

#include "event-viewer/TrackerNames.h"
#include "framework/OskeModule.h"
#include "framework/ThreeVector.h"

class HepRepXMLWriter;

namespace EventViewer {

// Where a tracker sits in the global frame; usable only when `found`.
struct TrackerPlacement {
  bool found = false;
  TAVO::ThreeVector position;
  std::vector<double> rotation;
};

// How far the helices are walked and in what steps; no helix is drawn while step is 0.
struct HelixSampling {
  double trackerLength = 0.0;
  int step = 0;
};

// A walk longer than this is a corrupt track, not a helix worth drawing: far more than any
// track through a real tracker needs, and still a file one can open.
constexpr long kMaxHelixSamples = 2097152;

// Position of the module's first daughter and rotation of the module itself. Warns
// and leaves `found` false when the module or its daughter is missing.
TrackerPlacement PlacementOf(const std::vector<const OskeModule*>& modules,
                             const TrackerNames& tracker);

// The tracker length and step come from the TKU module and serve both trackers.
HelixSampling HelixSamplingOf(const std::vector<const OskeModule*>& tkuModules);

// Samples the helix in z from one step beyond its reference z until the tracker's
// length is reached, each sample carried into the global frame.
void WriteHelix(HepRepXMLWriter& writer, const std::vector<double>& h,
                const TrackerPlacement& placement, const HelixSampling& sampling,
                const char* trackerName);

}  // namespace EventViewer

#endif
