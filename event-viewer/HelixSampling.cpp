/*
 * Decides where a tracker's helix is drawn and how finely, then writes its sample points.
 * PlacementOf and HelixSamplingOf turn geometry modules into a placement and a step, and on
 * missing or unusable geometry they warn and return values that mean no helix. WriteHelix relies
 * on the caller having checked both and on an open primitive in the writer, to which it adds one
 * point per sample.
 */
#include "event-viewer/HelixSampling.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "event-viewer/HepRepXMLWriter.h"

namespace EventViewer {

namespace {

// The number of samples a walk would need, for the warning that drops it.
std::string sampleCount(double samples) {
  // From 1e15 on the short form is used, so 2e20 reads 2e+20 rather than a long row of digits.
  char text[64];
  std::snprintf(text, sizeof text, samples < 1e15 ? "%.0f" : "%g", samples);
  return text;
}

}  // namespace

TrackerPlacement PlacementOf(const std::vector<const OskeModule*>& modules,
                             const TrackerNames& tracker) {
  TrackerPlacement placement;
  const OskeModule* module = modules.empty() ? nullptr : modules[0];
  const OskeModule* daughter = module ? module->daughter(0) : nullptr;
  if (!module) {
    std::cerr << "WARNING: No geometry module " << tracker.moduleName
              << "! No helical track points for " << tracker.label << "!" << std::endl;
    return placement;
  }
  if (!daughter) {
    std::cerr << "WARNING: Geometry module " << tracker.moduleName
              << " has no daughter module! No helical track points for " << tracker.label << "!"
              << std::endl;
    return placement;
  }
  placement.found = true;
  placement.position = daughter->globalPosition();
  const std::array<double, 9> rotation = module->globalRotation();
  placement.rotation.assign(rotation.begin(), rotation.end());
  return placement;
}

HelixSampling HelixSamplingOf(const std::vector<const OskeModule*>& tkuModules) {
  HelixSampling sampling;
  if (tkuModules.empty()) {
    std::cerr << "WARNING: No geometry module " << kTKU.moduleName
              << "! Tracker length unknown: no helical track points for TKU or TKD!" << std::endl;
    return sampling;
  }
  sampling.trackerLength = tkuModules[0]->dimensions().y();
  // A length of 1500 gives a step of 5, about 300 samples over the full length; a length below 300
  // truncates to 0.
  const double steps = std::trunc(sampling.trackerLength / 300.0);
  // Negated so that a NaN length is refused here too.
  if (!(steps >= 1.0)) {
    // A zero step would never reach the end of the tracker.
    std::cerr << "WARNING: Tracker length " << sampling.trackerLength << " of geometry module "
              << kTKU.moduleName
              << " gives a helix step of 0! No helical track points for TKU or TKD!" << std::endl;
  } else if (steps > INT_MAX) {
    std::cerr << "WARNING: Tracker length " << sampling.trackerLength << " of geometry module "
              << kTKU.moduleName
              << " gives a helix step out of range! No helical track points for TKU or TKD!"
              << std::endl;
  } else {
    sampling.step = static_cast<int>(steps);
  }
  return sampling;
}

void WriteHelix(HepRepXMLWriter& writer, const std::vector<double>& h,
                const TrackerPlacement& placement, const HelixSampling& sampling,
                const char* trackerName) {
  const double trackerLength = sampling.trackerLength;
  // h[7], the z where the walk starts, is the highest index read.
  if (h.size() < 8) return;
  const double h7 = h[7];
  if (!(trackerLength > h7)) return;
  // With length 1500, step 5 and h7 = 2 this is ceil(299.6) = 300, and the last sample lies at z =
  // 1502, just past the length.
  const double expected = std::ceil((trackerLength - h7) / sampling.step);
  // Refusing an infinite start and an excessive count here keeps the cast to long below in range.
  if (!std::isfinite(h7) || !(expected <= kMaxHelixSamples)) {
    std::cerr << "WARNING: Helical track of " << trackerName << " starts at z " << h7
              << ", too far from the tracker length " << trackerLength;
    if (std::isfinite(h7))
      std::cerr << ": the walk would need " << sampleCount(expected) << " samples, more than the "
                << kMaxHelixSamples << " a helix may have";
    std::cerr << "! No helical track points written!" << std::endl;
    return;
  }
  // Rounding in the running sum may cost one extra step, never more.
  const long maxSamples = static_cast<long>(expected) + 1;
  const double R = h[2];
  const double invR = 1.0 / R;
  const double step = static_cast<double>(sampling.step);
  // The rotation and translation of VectorTransform ("reg"), term for term, without a
  // vector or a matrix made for every sample.
  const double* const e = placement.rotation.data();
  const double tx = placement.position.x();
  const double ty = placement.position.y();
  const double tz = placement.position.z();
  double z = h7;
  long samples = 0;
  do {
    z = z + step;
    // The angle is linear in z; h[0] and h[1] give the centre of the circle of radius R that the
    // helix traces in the local frame.
    const double phi = (h[3] * z + h[4]) * invR;
    const double v[3] = {R * std::cos(phi) + h[0], R * std::sin(phi) + h[1], z};
    double c[3];
    // The nine rotation values are read row by row, and the translation is added after the
    // rotation.
    for (int r = 0; r < 3; ++r) c[r] = e[3 * r] * v[0] + e[3 * r + 1] * v[1] + e[3 * r + 2] * v[2];
    writer.addPoint(c[0] + tx, c[1] + ty, c[2] + tz);
    ++samples;
  } while (trackerLength > z && samples < maxSamples);
}

}  // namespace EventViewer
