/*
 * Locates the geometry directory by asking the dynamic loader which binary contains this very
 * function, then trying two compiled-in relative paths from that binary's directory. The hint text
 * repeats the search on each call and adds the result only if one was found.
 */
#include "event-viewer/ShippedGeometry.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace EventViewer {

std::string ShippedGeometryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ShippedGeometryDir), &info) == 0 || !info.dli_fname ||
      !*info.dli_fname) {
    return "";
  }
  std::error_code ec;
  const fs::path self = fs::absolute(info.dli_fname, ec);
  if (ec) return "";
  // The module's layout first (lib/python3/dist-packages, or build/python beside the build's
  // share/), then a tool's (bin/).
  for (const char* toData : {TAVO_PYTHON_TO_DATA, TAVO_BIN_TO_DATA}) {
    const fs::path dir = self.parent_path() / toData / "geometry";
    // With an error code passed, a missing path gives false instead of throwing, and the next
    // layout is tried.
    if (fs::is_regular_file(dir / "ParentGeometryFile.dat", ec)) {
      const fs::path real = fs::canonical(dir, ec);
      return (ec ? dir.lexically_normal() : real).string();
    }
  }
  return "";
}

std::string GeometryVariableHint() {
  std::string hint = "set EV_GEOM_HOME to the directory of ParentGeometryFile.dat";
  const std::string shipped = ShippedGeometryDir();
  if (!shipped.empty()) hint += ", e.g. the shipped geometry " + shipped;
  return hint;
}

}  // namespace EventViewer
