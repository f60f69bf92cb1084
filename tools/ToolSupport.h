// What the command-line tools share: the version line and the shipped data directory.
#ifndef TOOLS_TOOLSUPPORT_H
#define TOOLS_TOOLSUPPORT_H

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace TavoTools {

// The name the tool was started by, without its directory: its messages, usage and --version
// use it, so that an installed tavo-look and a link of another name each name themselves.
// No allocation: messages about running out of memory use it too.
inline const char* programName(const char* fallback) {
  const char* const name = program_invocation_short_name;
  return name && *name ? name : fallback;
}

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

// How a message should name this tool so that the command it suggests works where it is
// read: `name` when that is the command PATH finds (an installed tool on the path), else the
// executable's path, relative when below the current directory (build/tools/... in a checkout).
inline std::string commandForHints(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return name;
  const char* const path = std::getenv("PATH");
  for (std::string_view dirs = path ? path : ""; !dirs.empty();) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (std::filesystem::exists(candidate, ec)) {
      return std::filesystem::equivalent(candidate, exe, ec) ? name : exe.string();
    }
  }
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) {
    const std::filesystem::path relative = exe.lexically_relative(cwd);
    // A command without a slash would be looked up on the path.
    if (!relative.empty() && *relative.begin() != "..") {
      return relative.has_parent_path() ? relative.string() : "./" + relative.string();
    }
  }
  return exe.string();
}

}  // namespace TavoTools

#endif  // TOOLS_TOOLSUPPORT_H
