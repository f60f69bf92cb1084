#ifndef TAVO_FRAMEWORK_OSKEMODULE_H
#define TAVO_FRAMEWORK_OSKEMODULE_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/ThreeVector.h"

// One module of the detector geometry tree, read from the geometry files. The root,
// built from the parent geometry file, owns the whole tree.
class OskeModule {
 public:
  // Reads the parent geometry file and every module file it places.
  // Throws TAVO::Exceptions::Exception naming the file and line on any error.
  explicit OskeModule(std::string fileName);
  OskeModule(const OskeModule&) = delete;
  OskeModule& operator=(const OskeModule&) = delete;
  virtual ~OskeModule();

  // Every module of the tree (this one included) whose full name equals `name`,
  // in depth-first order. The pointers stay valid while the root lives.
  std::vector<const OskeModule*> findModulesByName(std::string name) const;

  // Null when there is no daughter of that index.
  const OskeModule* daughter(int index) const;
  int numberOfDaughters() const;

  std::string name() const;      // own name, e.g. "Tracker0.dat"
  std::string fullName() const;  // e.g. "ParentGeometryFile.dat/Tracker0.dat"
  const OskeModule* mother() const;

  // Placement in the mother's frame: lengths in mm, angles in radians.
  TAVO::ThreeVector position() const;
  TAVO::ThreeVector rotation() const;
  TAVO::ThreeVector dimensions() const;  // mm

  TAVO::ThreeVector globalPosition() const;  // mm
  // Rotation to the global frame, row-major: xx, xy, xz, yx, yy, yz, zx, zy, zz.
  std::array<double, 9> globalRotation() const;

 private:
  struct Impl;
  class Builder;
  explicit OskeModule(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> _impl;
};

#endif
