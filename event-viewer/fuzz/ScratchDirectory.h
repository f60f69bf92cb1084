// The scratch directory of a fuzz run: in memory where there is /dev/shm, removed when the
// run ends. Made once, from LLVMFuzzerInitialize.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline std::filesystem::path makeScratchDirectory(const char* prefix) {
  namespace fs = std::filesystem;
  static fs::path made;
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / (std::string(prefix) + "_XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  made = pattern;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(made, ec);
  });
  return made;
}
