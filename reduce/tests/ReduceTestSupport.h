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
#include "testsupport/TestSupport.h"

// The tests' own namespace: inside TAVO, a namespace "testing" would hide gtest's.
namespace TavoTest {

using namespace TAVO;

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

}  // namespace TavoTest

#endif
