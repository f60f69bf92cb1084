// Where the geometry shipped with the project is, for messages that tell a user of the module
// what to set when the environment names no geometry.
#ifndef EVENT_VIEWER_SHIPPEDGEOMETRY_H
#define EVENT_VIEWER_SHIPPEDGEOMETRY_H

#include <string>

namespace EventViewer {

// The shipped geometry directory (holding ParentGeometryFile.dat), found relative to the
// binary this code is linked into: the Python module of the build tree or of an installed
// (possibly moved) tree, or a tool. Empty when there is none.
std::string ShippedGeometryDir();

// "set EV_GEOM_HOME to the directory of ParentGeometryFile.dat", with the shipped one when
// there is one.
std::string GeometryVariableHint();

}  // namespace EventViewer

#endif  // EVENT_VIEWER_SHIPPEDGEOMETRY_H
