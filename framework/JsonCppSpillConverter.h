#ifndef TAVO_FRAMEWORK_JSONCPPSPILLCONVERTER_H
#define TAVO_FRAMEWORK_JSONCPPSPILLCONVERTER_H

#include <json/value.h>

#include "converters/ConverterBase.h"
#include "framework/Data.h"

namespace TAVO {

// Maps one spill document onto a new Data record. The input is typed strictly: any
// value of the wrong kind throws Exceptions::Exception (level 0) whose message names
// its JSON path, e.g. "recon_events[2].tof_event.tof_space_points.tof1[0].global_pos_x:
// expected a number, got a string". Nothing partly built survives a failure.
class JsonCppSpillConverter : public ConverterBase<Json::Value, Data> {
 public:
  JsonCppSpillConverter() : ConverterBase<Json::Value, Data>("JsonCppConverter") {}
  ~JsonCppSpillConverter() override = default;

 protected:
  Data* _convert(const Json::Value* input) const override;
};

}  // namespace TAVO

#endif
