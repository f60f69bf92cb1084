/*
 * Gives tests temporary changes to process-wide state, undone by destructors, and small helpers
 * that read, write and list files. TempWorkDir builds on TempDir and makes the scratch directory
 * the current one. Environment and working directory belong to the whole process, so guards over
 * the same state must end in reverse order of creation.
 */
#include "testsupport/TestSupport.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TavoTest {

ScopedEnv::ScopedEnv(std::string name, const char* value) : _name(std::move(name)) {
  // Copied before the change below, since setenv or unsetenv may invalidate getenv's pointer. An
  // unset variable leaves _old empty, which differs from one set to "".
  if (const char* old = std::getenv(_name.c_str())) _old = old;
  if (value)
    ::setenv(_name.c_str(), value, 1);
  else
    ::unsetenv(_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (_old)
    ::setenv(_name.c_str(), _old->c_str(), 1);
  else
    ::unsetenv(_name.c_str());
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  _path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may leave a directory it made unreadable; give it back before removing.
  for (auto it = fs::recursive_directory_iterator(_path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(_path, ignored);
}

TempWorkDir::TempWorkDir(const std::string& prefix) : _previous(fs::current_path()), _dir(prefix) {
  fs::current_path(_dir.path());
}

// This body runs before _dir is destroyed, so the process has left the directory by the time it is
// removed.
TempWorkDir::~TempWorkDir() {
  std::error_code ignored;
  fs::current_path(_previous, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // A final newline adds no empty line: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
}

std::vector<std::string> fileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace TavoTest
