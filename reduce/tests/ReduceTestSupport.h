#ifndef TAVO_REDUCE_TESTS_REDUCETESTSUPPORT_H
#define TAVO_REDUCE_TESTS_REDUCETESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "framework/Data.h"

namespace TAVO {
namespace testing {

// A Data record holding one spill; `events` empty events, or no event list when negative.
inline std::unique_ptr<Data> makeSpill(int spillNumber, const std::string& type = "physics_event",
                                       int events = 0, int runNumber = 42) {
  auto spill = std::make_unique<Spill>();
  spill->SetRunNumber(runNumber);
  spill->SetSpillNumber(spillNumber);
  spill->SetDaqEventType(type);
  if (events >= 0) {
    auto list = std::make_unique<ReconEventPArray>();
    for (int i = 0; i < events; ++i) list->push_back(std::make_unique<ReconEvent>());
    spill->SetReconEvents(std::move(list));
  }
  auto data = std::make_unique<Data>();
  data->SetSpill(std::move(spill));
  return data;
}

// Collects what is written to std::cout and std::cerr, in the order written.
class CapturedStreams {
 public:
  CapturedStreams() : _out(std::cout.rdbuf(_text.rdbuf())), _err(std::cerr.rdbuf(_text.rdbuf())) {}
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;
  ~CapturedStreams() {
    std::cout.rdbuf(_out);
    std::cerr.rdbuf(_err);
  }
  std::string text() const { return _text.str(); }

 private:
  std::ostringstream _text;
  std::streambuf* _out;
  std::streambuf* _err;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : _name(name) {
    if (const char* old = std::getenv(name)) _old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (_old) {
      setenv(_name.c_str(), _old->c_str(), 1);
    } else {
      unsetenv(_name.c_str());
    }
  }

 private:
  std::string _name;
  std::optional<std::string> _old;
};

// A fresh directory that is the working directory for the scope, removed afterwards.
class TempWorkDir {
 public:
  TempWorkDir() : _previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "reduce-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
    std::filesystem::current_path(_path);
  }
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  ~TempWorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(_previous, ignored);
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _previous;
  std::filesystem::path _path;
};

}  // namespace testing
}  // namespace TAVO

#endif
