#include "fastjson/SpillTextReader.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "fastjson/FlatSpillReader.h"
#include "fastjson/JsonTreeReader.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"
#include "framework/Spill.h"

namespace FastJson {

namespace {

const char kEventsKey[] = "recon_events";

// Converts one event at a time through the framework's spill converter, as the only
// element of an otherwise empty spill document, so that the mapping stays the
// framework's own.
class EventConverter {
 public:
  EventConverter() : _document(Json::objectValue) {
    _document["run_number"] = 0;
    _document["spill_number"] = 0;
    _document["daq_event_type"] = "";
    _element = &_document[kEventsKey].append(Json::Value());
  }

  std::unique_ptr<TAVO::ReconEvent> convert(Json::Value& element) {
    _element->swap(element);
    // The event's tree goes however the conversion ends.
    struct Release {
      Json::Value* element;
      ~Release() { *element = Json::Value(); }
    } release{_element};
    const std::unique_ptr<TAVO::Data> one(_converter.convert(&_document));
    return std::move((*one->GetSpill()->GetReconEvents())[0]);
  }

 private:
  const TAVO::JsonCppSpillConverter _converter;
  Json::Value _document;
  Json::Value* _element;
};

}  // namespace

Json::Value TreeFromText(std::string_view text) {
  Json::Value tree;
  if (ReadTree(text, tree)) return tree;
  tree = Json::Value();
  return JsonWrapper::StringToJson(std::string(text));
}

TAVO::Data* SpillFromText(std::string_view text) {
  if (std::unique_ptr<TAVO::Data> data = FlatSpillFromText(text)) return data.release();
  const TAVO::JsonCppSpillConverter converter;
  try {
    // Declared first, so that it outlives every tree whose names it holds.
    KeyPool keys;
    auto events = std::make_unique<TAVO::ReconEventPArray>();
    EventConverter eventConverter;
    Json::Value root;
    bool streamed = false;
    const bool read = ReadTreeStreaming(
        text, root, kEventsKey,
        [&](Json::ArrayIndex, Json::Value& element) {
          events->push_back(eventConverter.convert(element));
        },
        streamed, &keys);
    if (read) {
      std::unique_ptr<TAVO::Data> data(converter.convert(&root));
      if (streamed) data->GetSpill()->SetReconEvents(std::move(events));
      return data.release();
    }
  } catch (const std::exception&) {
    // Told below: the failure to report is the one of the whole chain, which may lie
    // earlier in the text or in the spill's own members.
  }
  const Json::Value tree = TreeFromText(text);
  return converter.convert(&tree);
}

}  // namespace FastJson
