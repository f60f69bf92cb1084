#include "event-viewer/ShippedGeometry.h"

#include <gtest/gtest.h>

#include <filesystem>

// The test binary sits in the build tree, whose share/ links to the checkout's data.
TEST(ShippedGeometryTest, FoundFromTheBuildTreeAndNamedInTheHint) {
  const std::string shipped = std::filesystem::canonical(TAVO_SOURCE_DIR "/data/geometry").string();
  EXPECT_EQ(EventViewer::ShippedGeometryDir(), shipped);
  EXPECT_EQ(EventViewer::GeometryVariableHint(),
            "set EV_GEOM_HOME to the directory of ParentGeometryFile.dat, e.g. the shipped "
            "geometry " +
                shipped);
}
