// What the command-line tools share: the version line and the shipped data directory.
#ifndef TOOLS_TOOLSUPPORT_H
#define TOOLS_TOOLSUPPORT_H

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

namespace TavoTools {

// The --version text: "<tool> <version>".
inline void printVersion(std::ostream& out, const char* prog) {
  out << prog << " " << TAVO_VERSION << "\n";
}

// The shipped data (geometry/, DetectorGeometry.heprep, sample_spills.jsonl), found relative
// to the running executable so that an installed tree still works after it has been moved.
// Empty when the executable's own path cannot be read.
inline std::string shippedDataDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path() / TAVO_DATA_FROM_BINDIR).lexically_normal().string();
}

}  // namespace TavoTools

#endif  // TOOLS_TOOLSUPPORT_H
