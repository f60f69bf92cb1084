#include "framework/JsonCppSpillConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "framework/Exception.h"

namespace TAVO {
namespace {

const char kLocation[] = "JsonCppSpillConverter::_convert";

// One step of the path from the document root to the value being read. Steps live on
// the stack of the readers below, so the happy path allocates nothing for them; the
// text is built only when something is wrong.
struct Path {
  const Path* parent;
  const char* key;  // member name; null for an array element
  Json::ArrayIndex index;
};

void appendPath(std::string& out, const Path* p) {
  if (!p) return;
  appendPath(out, p->parent);
  if (p->key) {
    if (p->parent) out += '.';
    out += p->key;
  } else {
    out += '[';
    out += std::to_string(p->index);
    out += ']';
  }
}

[[noreturn]] void fail(const Path* p, const std::string& what) {
  std::string message;
  if (p) {
    appendPath(message, p);
  } else {
    message = "document root";
  }
  message += ": ";
  message += what;
  throw Exceptions::Exception(Exceptions::recoverable, message, kLocation);
}

const char* kindOf(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "an unknown value";
}

[[noreturn]] void failType(const Path* p, const char* expected, const Json::Value& got) {
  fail(p, std::string("expected ") + expected + ", got " + kindOf(got));
}

[[noreturn]] void failMissing(const Path* p, const char* expected) {
  fail(p, std::string("missing (expected ") + expected + ")");
}

bool isNumber(const Json::Value& v) {
  const Json::ValueType t = v.type();
  return t == Json::intValue || t == Json::uintValue || t == Json::realValue;
}

// The number as the document wrote it, near enough to recognise it.
std::string numberText(const Json::Value& v) {
  if (v.type() == Json::intValue) return std::to_string(v.asLargestInt());
  if (v.type() == Json::uintValue) return std::to_string(v.asLargestUInt());
  const double d = v.asDouble();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

bool isIntegralNumber(const Json::Value& v) {
  if (v.type() != Json::realValue) return true;
  const double d = v.asDouble();
  return std::isfinite(d) && std::floor(d) == d;
}

const Json::Value* member(const Json::Value& object, const char* key) {
  return object.find(key, key + std::strlen(key));
}

double readNumber(const Json::Value& object, const Path* at, const char* key) {
  const Path here{at, key, 0};
  const Json::Value* v = member(object, key);
  if (!v) failMissing(&here, "a number");
  if (!isNumber(*v)) failType(&here, "a number", *v);
  return v->asDouble();
}

// An integral JSON number (3 or 3.0) within the 32-bit signed range.
int readInt(const Json::Value& object, const Path* at, const char* key) {
  const Path here{at, key, 0};
  const Json::Value* v = member(object, key);
  if (!v) failMissing(&here, "an integer");
  if (!isNumber(*v)) failType(&here, "an integer", *v);
  if (!isIntegralNumber(*v)) fail(&here, "expected an integer, got " + numberText(*v));
  if (!v->isInt()) fail(&here, "expected an integer in the 32-bit range, got " + numberText(*v));
  return v->asInt();
}

std::string readString(const Json::Value& object, const Path* at, const char* key) {
  const Path here{at, key, 0};
  const Json::Value* v = member(object, key);
  if (!v) failMissing(&here, "a string");
  if (!v->isString()) failType(&here, "a string", *v);
  const char* begin = nullptr;
  const char* end = nullptr;
  v->getString(&begin, &end);
  return std::string(begin, end);
}

// An object member that must be an object.
const Json::Value& readObject(const Json::Value& object, const Path& here) {
  const Json::Value* v = member(object, here.key);
  if (!v) failMissing(&here, "an object");
  if (!v->isObject()) failType(&here, "an object", *v);
  return *v;
}

ThreeVector readVector(const Json::Value& object, const Path* at, const char* key) {
  const Path here{at, key, 0};
  const Json::Value& v = readObject(object, here);
  // Read in order, so that the first wrong component is the one reported.
  const double x = readNumber(v, &here, "x");
  const double y = readNumber(v, &here, "y");
  const double z = readNumber(v, &here, "z");
  return ThreeVector(x, y, z);
}

// An object member that may be an object, null or absent (null result for the last two).
const Json::Value* readNullableObject(const Json::Value& object, const Path& here) {
  const Json::Value* v = member(object, here.key);
  if (!v || v->isNull()) return nullptr;
  if (!v->isObject()) failType(&here, "an object or null", *v);
  return v;
}

// Calls read(element, path) for every element of an array member; an absent member
// is an empty array. Elements must be objects.
template <typename Read>
void forEachObject(const Json::Value& object, const Path* at, const char* key, Read read) {
  const Path here{at, key, 0};
  const Json::Value* array = member(object, key);
  if (!array) return;
  if (!array->isArray()) failType(&here, "an array", *array);
  for (auto it = array->begin(); it != array->end(); ++it) {
    const Path element{&here, nullptr, it.index()};
    if (!it->isObject()) failType(&element, "an object", *it);
    read(*it, &element);
  }
}

template <typename T, typename Read>
std::vector<std::unique_ptr<T>> readList(const Json::Value& object, const Path* at, const char* key,
                                         Read read) {
  std::vector<std::unique_ptr<T>> list;
  if (const Json::Value* array = member(object, key); array && array->isArray()) {
    list.reserve(array->size());
  }
  forEachObject(object, at, key,
                [&](const Json::Value& v, const Path* p) { list.push_back(read(v, p)); });
  return list;
}

TOFSpacePointArray readTOFStation(const Json::Value& object, const Path* at, const char* key) {
  TOFSpacePointArray points;
  if (const Json::Value* array = member(object, key); array && array->isArray()) {
    points.reserve(array->size());
  }
  forEachObject(object, at, key, [&](const Json::Value& v, const Path* p) {
    const double x = readNumber(v, p, "global_pos_x");
    const double y = readNumber(v, p, "global_pos_y");
    const double z = readNumber(v, p, "global_pos_z");
    points.emplace_back(x, y, z);
  });
  return points;
}

std::unique_ptr<TOFEvent> readTOFEvent(const Json::Value& object, const Path* at) {
  const Path here{at, "tof_space_points", 0};
  const Json::Value& sp = readObject(object, here);
  TOFEventSpacePoint spacePoints;
  spacePoints.SetTOF0SpacePointArray(readTOFStation(sp, &here, "tof0"));
  spacePoints.SetTOF1SpacePointArray(readTOFStation(sp, &here, "tof1"));
  spacePoints.SetTOF2SpacePointArray(readTOFStation(sp, &here, "tof2"));
  auto tof = std::make_unique<TOFEvent>();
  tof->SetTOFEventSpacePoint(std::move(spacePoints));
  return tof;
}

std::unique_ptr<SciFiCluster> readCluster(const Json::Value& v, const Path* p) {
  auto c = std::make_unique<SciFiCluster>();
  c->tracker = readInt(v, p, "tracker");
  c->station = readInt(v, p, "station");
  c->plane = readInt(v, p, "plane");
  c->alpha = readNumber(v, p, "alpha");
  c->position = readVector(v, p, "position");
  return c;
}

std::unique_ptr<SciFiSpacePoint> readSpacePoint(const Json::Value& v, const Path* p) {
  auto s = std::make_unique<SciFiSpacePoint>();
  s->tracker = readInt(v, p, "tracker");
  s->station = readInt(v, p, "station");
  s->position = readVector(v, p, "position");
  return s;
}

std::unique_ptr<SciFiStraightPRTrack> readStraightTrack(const Json::Value& v, const Path* p) {
  auto t = std::make_unique<SciFiStraightPRTrack>();
  t->tracker = readInt(v, p, "tracker");
  t->x0 = readNumber(v, p, "x0");
  t->mx = readNumber(v, p, "mx");
  t->y0 = readNumber(v, p, "y0");
  t->my = readNumber(v, p, "my");
  return t;
}

std::unique_ptr<SciFiHelicalPRTrack> readHelicalTrack(const Json::Value& v, const Path* p) {
  auto t = std::make_unique<SciFiHelicalPRTrack>();
  t->tracker = readInt(v, p, "tracker");
  t->R = readNumber(v, p, "R");
  t->dsdz = readNumber(v, p, "dsdz");
  t->line_sz_c = readNumber(v, p, "line_sz_c");
  t->circle_x0 = readNumber(v, p, "circle_x0");
  t->circle_y0 = readNumber(v, p, "circle_y0");
  t->reference_position = readVector(v, p, "reference_position");
  return t;
}

std::unique_ptr<SciFiTrackPoint> readTrackPoint(const Json::Value& v, const Path* p) {
  auto t = std::make_unique<SciFiTrackPoint>();
  t->tracker = readInt(v, p, "tracker");
  t->station = readInt(v, p, "station");
  t->plane = readInt(v, p, "plane");
  t->position = readVector(v, p, "position");
  t->momentum = readVector(v, p, "momentum");
  return t;
}

std::unique_ptr<SciFiTrack> readTrack(const Json::Value& v, const Path* p) {
  auto t = std::make_unique<SciFiTrack>();
  t->tracker = readInt(v, p, "tracker");
  t->track_points = readList<SciFiTrackPoint>(v, p, "track_points", readTrackPoint);
  return t;
}

std::unique_ptr<SciFiEvent> readSciFiEvent(const Json::Value& v, const Path* p) {
  auto e = std::make_unique<SciFiEvent>();
  e->clusters() = readList<SciFiCluster>(v, p, "clusters", readCluster);
  e->spacepoints() = readList<SciFiSpacePoint>(v, p, "space_points", readSpacePoint);
  e->straightprtracks() =
      readList<SciFiStraightPRTrack>(v, p, "straight_pr_tracks", readStraightTrack);
  e->helicalprtracks() = readList<SciFiHelicalPRTrack>(v, p, "helical_pr_tracks", readHelicalTrack);
  e->scifitracks() = readList<SciFiTrack>(v, p, "tracks", readTrack);
  return e;
}

std::unique_ptr<ReconEvent> readReconEvent(const Json::Value& v, const Path* p) {
  auto event = std::make_unique<ReconEvent>();
  const Path tofPath{p, "tof_event", 0};
  if (const Json::Value* tof = readNullableObject(v, tofPath)) {
    event->SetTOFEvent(readTOFEvent(*tof, &tofPath));
  }
  const Path scifiPath{p, "sci_fi_event", 0};
  if (const Json::Value* scifi = readNullableObject(v, scifiPath)) {
    event->SetSciFiEvent(readSciFiEvent(*scifi, &scifiPath));
  }
  return event;
}

// Null or absent gives no list at all; a null entry gives a null event.
std::unique_ptr<ReconEventPArray> readReconEvents(const Json::Value& spill) {
  const Path here{nullptr, "recon_events", 0};
  const Json::Value* array = member(spill, here.key);
  if (!array || array->isNull()) return nullptr;
  if (!array->isArray()) failType(&here, "an array or null", *array);
  auto events = std::make_unique<ReconEventPArray>();
  events->reserve(array->size());
  for (auto it = array->begin(); it != array->end(); ++it) {
    const Path element{&here, nullptr, it.index()};
    if (it->isNull()) {
      events->push_back(nullptr);
    } else if (it->isObject()) {
      events->push_back(readReconEvent(*it, &element));
    } else {
      failType(&element, "an object or null", *it);
    }
  }
  return events;
}

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* input) const {
  const Json::Value& root = *input;
  if (!root.isObject()) failType(nullptr, "an object", root);
  auto spill = std::make_unique<Spill>();
  spill->SetRunNumber(readInt(root, nullptr, "run_number"));
  spill->SetSpillNumber(readInt(root, nullptr, "spill_number"));
  spill->SetDaqEventType(readString(root, nullptr, "daq_event_type"));
  spill->SetReconEvents(readReconEvents(root));
  auto data = std::make_unique<Data>();
  data->SetSpill(std::move(spill));
  return data.release();
}

}  // namespace TAVO
