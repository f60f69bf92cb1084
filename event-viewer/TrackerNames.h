/*
 * Bundles the strings that differ between two trackers, so code can take one TrackerNames and
 * serve either. The two constants are filled by position, which ties their values to the order of
 * the fields.
 */
#ifndef TAVO_EVENT_VIEWER_TRACKERNAMES_H
#define TAVO_EVENT_VIEWER_TRACKERNAMES_H

namespace EventViewer {

// The names under which one tracker's part of the document and its geometry are found.
struct TrackerNames {
  // All fields share one type, so the compiler accepts values in the wrong order; reordering
  // fields means reordering both initializers. They point at string literals, which live as long
  // as the program.
  const char* label;
  const char* moduleName;
  const char* trackPointsType;
  const char* trackPointType;
  const char* spacePointsType;
  const char* spacePointType;
  const char* straightTrackType;
  const char* helicalTrackType;
};

inline constexpr TrackerNames kTKU = {"TKU",
                                      "ParentGeometryFile.dat/Tracker0.dat",
                                      "TKUTrackPoints",
                                      "TKUTrackPoint",
                                      "TKUSpacePoints",
                                      "TKUSpacePoint",
                                      "TKUStraightTrack",
                                      "TKUHelicalTrackTest"};
// Differs from kTKU only in the prefix and in Tracker1 for Tracker0.
inline constexpr TrackerNames kTKD = {"TKD",
                                      "ParentGeometryFile.dat/Tracker1.dat",
                                      "TKDTrackPoints",
                                      "TKDTrackPoint",
                                      "TKDSpacePoints",
                                      "TKDSpacePoint",
                                      "TKDStraightTrack",
                                      "TKDHelicalTrackTest"};

}  // namespace EventViewer

#endif
