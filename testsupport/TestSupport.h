#ifndef TAVO_TESTSUPPORT_TESTSUPPORT_H
#define TAVO_TESTSUPPORT_TESTSUPPORT_H

// What the C++ tests of every directory share: environment variables set for one test,
// scratch directories, and reading and writing small files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TavoTest {

namespace fs = std::filesystem;

// Sets (or, with a null value or nullopt, unsets) a variable and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value)
      : ScopedEnv(std::move(name), value.c_str()) {}
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : ScopedEnv(std::move(name), value ? value->c_str() : nullptr) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string _name;
  std::optional<std::string> _old;
};

// A fresh directory below the system's temporary directory, removed with all it holds when
// the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tavo-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return _path; }
  std::string file(const std::string& name) const { return (_path / name).string(); }

 private:
  fs::path _path;
};

// A TempDir that is the working directory while the object lives.
class TempWorkDir {
 public:
  explicit TempWorkDir(const std::string& prefix = "tavo-test");
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  ~TempWorkDir();
  const fs::path& path() const { return _dir.path(); }
  std::string file(const std::string& name) const { return _dir.file(name); }

 private:
  fs::path _previous;
  TempDir _dir;
};

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
void writeLines(const std::string& path, const std::vector<std::string>& lines);
// The names in a directory, sorted.
std::vector<std::string> fileNames(const fs::path& dir);

}  // namespace TavoTest

#endif
