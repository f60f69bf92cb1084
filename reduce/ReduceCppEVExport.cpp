#include "reduce/ReduceCppEVExport.h"

#include <cmath>
#include <iostream>

#include <json/value.h>

#include "event-viewer/EVExporter.h"
#include "framework/Exception.h"
#include "framework/JsonWrapper.h"

namespace TAVO {

namespace {

constexpr const char kSpillStepKey[] = "EVOnlineSpillStep";
constexpr const char kBufferedOutputKey[] = "EVBufferedOutput";

}  // namespace

ReduceCppEVExport::ReduceCppEVExport() : ReduceBase<Data, ImageData>("ReduceCppEVExport") {}

void ReduceCppEVExport::_birth(const std::string& datacards) {
  const char* location = "ReduceCppEVExport::_birth";
  if (!_output) {
    throw Exceptions::Exception(Exceptions::nonRecoverable, "The output is disconnected.",
                                location);
  }
  if (!_output->GetImage()) _output->SetImage(new Image());

  const Json::Value cards = JsonWrapper::StringToJson(datacards);
  if (!cards.isObject() && !cards.isNull()) {
    throw Exceptions::Exception(Exceptions::recoverable, "The datacards must be a JSON object",
                                location);
  }
  const Json::Value value = cards.get(kSpillStepKey, 0);
  // jsoncpp would read true as 1 and 1.5 as 1; a step is a whole number, not a guess.
  const bool whole =
      !value.isBool() && !(value.isDouble() && std::trunc(value.asDouble()) != value.asDouble());
  // asInt throws Json::LogicError for a value that is no integer; that goes out as it is.
  const int step = whole ? value.asInt() : 0;
  // The step divides the spill number: 0 would export nothing, ever, or divide by zero.
  if (step == 0) {
    throw Exceptions::Exception(
        Exceptions::recoverable,
        std::string("The datacard \"") + kSpillStepKey + "\" must be a non-zero integer", location);
  }
  // Absent, null or false: the default, line by line; anything else but true is a mistake
  // better told than taken for either.
  const Json::Value buffered = cards.get(kBufferedOutputKey, Json::Value());
  if (!buffered.isNull() && !buffered.isBool()) {
    throw Exceptions::Exception(
        Exceptions::recoverable,
        std::string("The datacard \"") + kBufferedOutputKey + "\" must be true or false", location);
  }
  spillStep = step;
  bufferedOutput = buffered.isBool() && buffered.asBool();
}

void ReduceCppEVExport::_death() {}

void ReduceCppEVExport::_process(Data* data) {
  const char* location = "ReduceCppEVExport::_process";
  if (!data) throw Exceptions::Exception(Exceptions::recoverable, "Data was NULL", location);
  Spill* spill = data->GetSpill();
  if (!spill) throw Exceptions::Exception(Exceptions::recoverable, "Spill was NULL", location);
  if (spill->GetDaqEventType() != "physics_event") return;
  if (!spill->GetReconEvents()) {
    throw Exceptions::Exception(Exceptions::recoverable, "ReconEvents were NULL", location);
  }

  const int number = spill->GetSpillNumber();
  if (spillStep == 0 || number == 0) return;
  // In 64 bits, so that the lowest int and a step of -1 give 0 rather than overflow.
  if (static_cast<long long>(number) % spillStep != 0) return;

  std::cerr << "Exporting spill no: " << number << std::endl;
  EventViewer::EVExporter exporter(spill);
  exporter.exportOptions.bufferedOutput = bufferedOutput;
  exporter.exportOptions.geometryCache = &geometryCache;
  exporter.ReadAllEvents(0, true);
}

}  // namespace TAVO
