/*
 * Builds a Data record from a spill document by walking it from the root down and checking the
 * kind of each value it uses. The walk asks a Doc adapter for kinds, members and elements, so
 * different holders of a document share one set of rules and messages. Each reader takes the
 * object it reads from and the path to it, extends the path by one step, looks the member up and
 * either returns the value or throws with that path. Members are read in a fixed order, which
 * decides the fault reported when there are several.
 */
#ifndef TAVO_FRAMEWORK_SPILLDOCUMENTREADER_H
#define TAVO_FRAMEWORK_SPILLDOCUMENTREADER_H

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/SciFiEvent.h"
#include "framework/Spill.h"
#include "framework/TOFEvent.h"

namespace TAVO {

// The member names a spill document is read by.
enum class SpillKey : unsigned char {
  // The values index the name table in NameOf, so a new key goes at the same place in both lists.
  run_number,
  spill_number,
  daq_event_type,
  recon_events,
  tof_event,
  tof_space_points,
  tof0,
  tof1,
  tof2,
  global_pos_x,
  global_pos_y,
  global_pos_z,
  sci_fi_event,
  clusters,
  space_points,
  straight_pr_tracks,
  helical_pr_tracks,
  tracks,
  tracker,
  station,
  plane,
  alpha,
  position,
  x,
  y,
  z,
  x0,
  mx,
  y0,
  my,
  R,
  dsdz,
  line_sz_c,
  circle_x0,
  circle_y0,
  reference_position,
  track_points,
  momentum,
  // Must stay last: its value is the number of keys, not a key itself.
  count
};

// Precondition: key is a real key. SpillKey::count would index one past the end of the table.
inline const char* NameOf(SpillKey key) {
  static const char* const kNames[] = {"run_number",
                                       "spill_number",
                                       "daq_event_type",
                                       "recon_events",
                                       "tof_event",
                                       "tof_space_points",
                                       "tof0",
                                       "tof1",
                                       "tof2",
                                       "global_pos_x",
                                       "global_pos_y",
                                       "global_pos_z",
                                       "sci_fi_event",
                                       "clusters",
                                       "space_points",
                                       "straight_pr_tracks",
                                       "helical_pr_tracks",
                                       "tracks",
                                       "tracker",
                                       "station",
                                       "plane",
                                       "alpha",
                                       "position",
                                       "x",
                                       "y",
                                       "z",
                                       "x0",
                                       "mx",
                                       "y0",
                                       "my",
                                       "R",
                                       "dsdz",
                                       "line_sz_c",
                                       "circle_x0",
                                       "circle_y0",
                                       "reference_position",
                                       "track_points",
                                       "momentum"};
  // Catches a key added to one list only. It compares lengths, so two names in swapped order would
  // still compile.
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<std::size_t>(SpillKey::count));
  return kNames[static_cast<std::size_t>(key)];
}

// Maps one spill document onto a new Data record, whatever holds the document: `Doc` says
// what each value is as a JSON parser would have typed it.
//   Doc::Value                          a handle, false when absent
//   Json::ValueType type(Value)
//   Value member(Value object, SpillKey)
//   Json::ArrayIndex size(Value array); Value element(Value array, Json::ArrayIndex)
//   number(Value) -> the number as a Json::Value;  std::string string(Value)
//   double real(Value): what number(Value).asDouble() gives, without the Json::Value
// Any value of the wrong kind throws Exceptions::Exception (level 0) whose message names its
// JSON path; nothing partly built survives a failure.
template <typename Doc>
class SpillDocumentReader {
 public:
  using Value = typename Doc::Value;

  // Only a reference is kept, so doc must outlive the reader.
  explicit SpillDocumentReader(const Doc& doc) : _doc(doc) {}

  std::unique_ptr<Data> Read(Value root) const {
    // The root must be present, as its type is asked for at once. The null path stands for the
    // root itself: [1, 2] gives "document root: expected an object, got an array".
    if (_doc.type(root) != Json::objectValue) failType(nullptr, "an object", root);
    auto spill = std::make_unique<Spill>();
    // The three plain members come before the events, so a missing run_number is reported even
    // when an event is bad as well.
    spill->SetRunNumber(readInt(root, nullptr, SpillKey::run_number));
    spill->SetSpillNumber(readInt(root, nullptr, SpillKey::spill_number));
    spill->SetDaqEventType(readString(root, nullptr, SpillKey::daq_event_type));
    spill->SetReconEvents(readReconEvents(root));
    auto data = std::make_unique<Data>();
    data->SetSpill(std::move(spill));
    return data;
  }

  // One element of the spill's "recon_events" array, as Read takes it: null gives no event,
  // an object an event; anything else throws.
  std::unique_ptr<ReconEvent> ReadEvent(Value v, Json::ArrayIndex index) const {
    // Rebuilds by hand the path that readReconEvents would have at this element, so a fault
    // carries the same text on either route. The index serves only that path; it is not checked
    // against any array.
    const Path events = step(nullptr, SpillKey::recon_events);
    const Path element{&events, nullptr, index};
    if (_doc.type(v) == Json::nullValue) return nullptr;
    if (_doc.type(v) != Json::objectValue) failType(&element, "an object or null", v);
    return readReconEvent(v, &element);
  }

 private:
  // One step of the path from the document root to the value being read. Steps live on
  // the stack of the readers below, so the happy path allocates nothing for them; the
  // text is built only when something is wrong.
  struct Path {
    // Borrowed, and null for a member of the root. The parent step must still be in scope whenever
    // the path is used, so a Path must not be stored or returned beyond its caller's frame.
    const Path* parent;
    const char* key;  // member name; null for an array element
    // Means something only when key is null; member steps leave it at 0.
    Json::ArrayIndex index;
  };

  // The key points into NameOf's static table, so it needs no copy and cannot dangle.
  static Path step(const Path* parent, SpillKey key) { return {parent, NameOf(key), 0}; }

  static void appendPath(std::string& out, const Path* p) {
    if (!p) return;
    // Ancestors are written first, which turns the child-to-parent chain into root-to-leaf text.
    // The steps recon_events, index 2 and tof_event come out as "recon_events[2].tof_event".
    appendPath(out, p->parent);
    if (p->key) {
      // The dot goes between steps only, so a member of the root gets none in front.
      if (p->parent) out += '.';
      out += p->key;
    } else {
      out += '[';
      out += std::to_string(p->index);
      out += ']';
    }
  }

  [[noreturn]] static void fail(const Path* p, const std::string& what) {
    std::string message;
    if (p) {
      appendPath(message, p);
    } else {
      message = "document root";
    }
    message += ": ";
    message += what;
    // The level and the location text are the same whichever Doc is in use.
    throw Exceptions::Exception(Exceptions::recoverable, message,
                                "JsonCppSpillConverter::_convert");
  }

  static const char* kindOf(Json::ValueType type) {
    switch (type) {
      case Json::nullValue:
        return "null";
      // The three numeric types share one wording, so a message does not depend on how the parser
      // stored the number.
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
    // Reached only for a type outside the cases above; it keeps the function returning text for
    // the message.
    return "an unknown value";
  }

  // Not static, unlike failMissing, because it asks the document for the kind of the value found.
  // The value must therefore be present.
  [[noreturn]] void failType(const Path* p, const char* expected, Value got) const {
    fail(p, std::string("expected ") + expected + ", got " + kindOf(_doc.type(got)));
  }

  [[noreturn]] static void failMissing(const Path* p, const char* expected) {
    fail(p, std::string("missing (expected ") + expected + ")");
  }

  // Booleans are left out on purpose of the check: true where a number belongs fails with
  // "expected a number, got a boolean".
  static bool isNumber(Json::ValueType t) {
    return t == Json::intValue || t == Json::uintValue || t == Json::realValue;
  }

  // The number as the document wrote it, near enough to recognise it.
  static std::string numberText(const Json::Value& v) {
    // Integers are printed from their own type, since going through double would round large ones:
    // 9007199254740993 would become 9007199254740992. Signed and unsigned are kept apart because
    // the largest unsigned values do not fit the signed type.
    if (v.type() == Json::intValue) return std::to_string(v.asLargestInt());
    if (v.type() == Json::uintValue) return std::to_string(v.asLargestUInt());
    const double d = v.asDouble();
    // Spelled as the parser accepts them; to_chars would write "nan" and "inf".
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    // This overload gives the shortest text that reads back as the same double, so 64 bytes are
    // ample. The form can differ from the document's: 3000000000.0 prints as "3e+09". No
    // terminator is written, hence the end pointer below.
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
  }

  static bool isIntegralNumber(const Json::Value& v) {
    if (v.type() != Json::realValue) return true;
    const double d = v.asDouble();
    // Infinity equals its own floor, so without the isfinite test it would pass as integral. 3.0
    // passes and 3.5 does not.
    return std::isfinite(d) && std::floor(d) == d;
  }

  // Absence is checked before the kind, because type() needs a present value. Any numeric type is
  // taken, and there is no test for finiteness, so NaN and the infinities pass through to the
  // record.
  double readNumber(Value object, const Path* at, SpillKey key) const {
    const Path here = step(at, key);
    const Value v = _doc.member(object, key);
    if (!v) failMissing(&here, "a number");
    if (!isNumber(_doc.type(v))) failType(&here, "a number", v);
    return _doc.real(v);
  }

  // An integral JSON number (3 or 3.0) within the 32-bit signed range.
  int readInt(Value object, const Path* at, SpillKey key) const {
    const Path here = step(at, key);
    const Value v = _doc.member(object, key);
    if (!v) failMissing(&here, "an integer");
    // The common case, an integer value within range, read as it is.
    if (int small = 0; _doc.smallInt(v, small)) return small;
    // Whatever smallInt declined arrives here, including values of the wrong kind. A Doc may
    // decline everything, but must not accept a value that this longer way would refuse or read
    // differently.
    if (!isNumber(_doc.type(v))) failType(&here, "an integer", v);
    const Json::Value& n = _doc.number(v);
    // Being integral is tested before the range, so 3.5 is called no integer while 3000000000 is
    // called out of range.
    if (!isIntegralNumber(n)) fail(&here, "expected an integer, got " + numberText(n));
    // isInt also holds for a real with an integral value in range, so 3.0 gets through and asInt
    // returns 3.
    if (!n.isInt()) fail(&here, "expected an integer in the 32-bit range, got " + numberText(n));
    return n.asInt();
  }

  std::string readString(Value object, const Path* at, SpillKey key) const {
    const Path here = step(at, key);
    const Value v = _doc.member(object, key);
    if (!v) failMissing(&here, "a string");
    if (_doc.type(v) != Json::stringValue) failType(&here, "a string", v);
    // An empty string is accepted like any other.
    return _doc.string(v);
  }

  // An object member that must be an object.
  Value readObject(Value object, const Path& here, SpillKey key) const {
    // Takes the member's own path ready made, not its parent's, because the callers go on to use
    // the same step as parent for what lies inside.
    const Value v = _doc.member(object, key);
    if (!v) failMissing(&here, "an object");
    if (_doc.type(v) != Json::objectValue) failType(&here, "an object", v);
    return v;
  }

  ThreeVector readVector(Value object, const Path* at, SpillKey key) const {
    const Path here = step(at, key);
    const Value v = readObject(object, here, key);
    // Read in order, so that the first wrong component is the one reported.
    const double x = readNumber(v, &here, SpillKey::x);
    const double y = readNumber(v, &here, SpillKey::y);
    const double z = readNumber(v, &here, SpillKey::z);
    // C++ leaves the order of evaluating arguments open, so the three reads stay in statements of
    // their own and only their results are passed here.
    return ThreeVector(x, y, z);
  }

  // An object member that may be an object, null or absent (absent result for the last two).
  Value readNullableObject(Value object, const Path& here, SpillKey key) const {
    const Value v = _doc.member(object, key);
    // A default Value is an absent handle, so a caller handles null and absent with a single test.
    if (!v || _doc.type(v) == Json::nullValue) return Value();
    if (_doc.type(v) != Json::objectValue) failType(&here, "an object or null", v);
    return v;
  }

  // The array member, absent when there is none; elements must be objects.
  Value arrayOf(Value object, const Path& here, SpillKey key) const {
    const Value array = _doc.member(object, key);
    // Null is refused here, unlike for recon_events: "clusters": null fails with "expected an
    // array, got null", while leaving the member out is fine.
    if (array && _doc.type(array) != Json::arrayValue) failType(&here, "an array", array);
    return array;
  }

  // Calls read(element, path) for every element of an array member; an absent member
  // is an empty array.
  template <typename Read>
  void forEachObject(Value array, const Path& here, Read read) const {
    // The array must be present: readList and readTOFStation both return before this call when it
    // is absent.
    const Json::ArrayIndex size = _doc.size(array);
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      // Lives for one round of the loop, so read may use the path during the call but must not
      // keep it.
      const Path element{&here, nullptr, i};
      const Value v = _doc.element(array, i);
      // A null entry is an error in these lists; only the event list gives null a meaning.
      if (_doc.type(v) != Json::objectValue) failType(&element, "an object", v);
      read(v, &element);
    }
  }

  // Turns an array member into a list of owned records by running one of this class's element
  // readers, passed as a member function pointer, on each object. If an element throws, the list
  // going out of scope frees those already made.
  template <typename T, typename Read>
  std::vector<std::unique_ptr<T>> readList(Value object, const Path* at, SpillKey key,
                                           Read read) const {
    std::vector<std::unique_ptr<T>> list;
    const Path here = step(at, key);
    const Value array = arrayOf(object, here, key);
    // An absent member and an empty array give the same result, an empty list.
    if (!array) return list;
    list.reserve(_doc.size(array));
    forEachObject(array, here,
                  [&](Value v, const Path* p) { list.push_back((this->*read)(v, p)); });
    return list;
  }

  TOFSpacePointArray readTOFStation(Value object, const Path* at, SpillKey key) const {
    TOFSpacePointArray points;
    const Path here = step(at, key);
    const Value array = arrayOf(object, here, key);
    if (!array) return points;
    points.reserve(_doc.size(array));
    // The points are stored by value, so this loops itself instead of using readList. All three
    // coordinates are read before the point is added, in the order x, y, z.
    forEachObject(array, here, [&](Value v, const Path* p) {
      const double x = readNumber(v, p, SpillKey::global_pos_x);
      const double y = readNumber(v, p, SpillKey::global_pos_y);
      const double z = readNumber(v, p, SpillKey::global_pos_z);
      points.emplace_back(x, y, z);
    });
    return points;
  }

  std::unique_ptr<TOFEvent> readTOFEvent(Value object, const Path* at) const {
    const Path here = step(at, SpillKey::tof_space_points);
    // Once a tof_event is there its tof_space_points must be too: an empty object as tof_event
    // fails as missing. Each station inside may be absent and then has no points.
    const Value sp = readObject(object, here, SpillKey::tof_space_points);
    TOFEventSpacePoint spacePoints;
    spacePoints.SetTOF0SpacePointArray(readTOFStation(sp, &here, SpillKey::tof0));
    spacePoints.SetTOF1SpacePointArray(readTOFStation(sp, &here, SpillKey::tof1));
    spacePoints.SetTOF2SpacePointArray(readTOFStation(sp, &here, SpillKey::tof2));
    auto tof = std::make_unique<TOFEvent>();
    tof->SetTOFEventSpacePoint(std::move(spacePoints));
    return tof;
  }

  // All five members are required. The integers are held only to the 32-bit range, with no limit
  // from the detector's layout. The element readers below follow the same pattern, each returning
  // a record only when complete.
  std::unique_ptr<SciFiCluster> readCluster(Value v, const Path* p) const {
    auto c = std::make_unique<SciFiCluster>();
    c->tracker = readInt(v, p, SpillKey::tracker);
    c->station = readInt(v, p, SpillKey::station);
    c->plane = readInt(v, p, SpillKey::plane);
    c->alpha = readNumber(v, p, SpillKey::alpha);
    c->position = readVector(v, p, SpillKey::position);
    return c;
  }

  std::unique_ptr<SciFiSpacePoint> readSpacePoint(Value v, const Path* p) const {
    auto s = std::make_unique<SciFiSpacePoint>();
    s->tracker = readInt(v, p, SpillKey::tracker);
    s->station = readInt(v, p, SpillKey::station);
    s->position = readVector(v, p, SpillKey::position);
    return s;
  }

  std::unique_ptr<SciFiStraightPRTrack> readStraightTrack(Value v, const Path* p) const {
    auto t = std::make_unique<SciFiStraightPRTrack>();
    t->tracker = readInt(v, p, SpillKey::tracker);
    t->x0 = readNumber(v, p, SpillKey::x0);
    t->mx = readNumber(v, p, SpillKey::mx);
    t->y0 = readNumber(v, p, SpillKey::y0);
    t->my = readNumber(v, p, SpillKey::my);
    return t;
  }

  std::unique_ptr<SciFiHelicalPRTrack> readHelicalTrack(Value v, const Path* p) const {
    auto t = std::make_unique<SciFiHelicalPRTrack>();
    t->tracker = readInt(v, p, SpillKey::tracker);
    t->R = readNumber(v, p, SpillKey::R);
    t->dsdz = readNumber(v, p, SpillKey::dsdz);
    t->line_sz_c = readNumber(v, p, SpillKey::line_sz_c);
    t->circle_x0 = readNumber(v, p, SpillKey::circle_x0);
    t->circle_y0 = readNumber(v, p, SpillKey::circle_y0);
    // The vector's path extends the track's, so a bad component is named like
    // helical_pr_tracks[0].reference_position.y.
    t->reference_position = readVector(v, p, SpillKey::reference_position);
    return t;
  }

  std::unique_ptr<SciFiTrackPoint> readTrackPoint(Value v, const Path* p) const {
    auto t = std::make_unique<SciFiTrackPoint>();
    t->tracker = readInt(v, p, SpillKey::tracker);
    t->station = readInt(v, p, SpillKey::station);
    t->plane = readInt(v, p, SpillKey::plane);
    t->position = readVector(v, p, SpillKey::position);
    t->momentum = readVector(v, p, SpillKey::momentum);
    return t;
  }

  std::unique_ptr<SciFiTrack> readTrack(Value v, const Path* p) const {
    auto t = std::make_unique<SciFiTrack>();
    t->tracker = readInt(v, p, SpillKey::tracker);
    // A list within a list: p becomes the parent of the inner steps, so a fault reads like
    // tracks[1].track_points[3].position.x after the event's own path. A track without
    // track_points is valid and gets an empty list.
    t->track_points = readList<SciFiTrackPoint>(v, p, SpillKey::track_points,
                                                &SpillDocumentReader::readTrackPoint);
    return t;
  }

  std::unique_ptr<SciFiEvent> readSciFiEvent(Value v, const Path* p) const {
    auto e = std::make_unique<SciFiEvent>();
    // The accessors give access to the event's own lists, which are replaced whole. An empty
    // sci_fi_event therefore yields an event with five empty lists, not a failure.
    e->clusters() =
        readList<SciFiCluster>(v, p, SpillKey::clusters, &SpillDocumentReader::readCluster);
    e->spacepoints() = readList<SciFiSpacePoint>(v, p, SpillKey::space_points,
                                                 &SpillDocumentReader::readSpacePoint);
    e->straightprtracks() = readList<SciFiStraightPRTrack>(v, p, SpillKey::straight_pr_tracks,
                                                           &SpillDocumentReader::readStraightTrack);
    e->helicalprtracks() = readList<SciFiHelicalPRTrack>(v, p, SpillKey::helical_pr_tracks,
                                                         &SpillDocumentReader::readHelicalTrack);
    e->scifitracks() =
        readList<SciFiTrack>(v, p, SpillKey::tracks, &SpillDocumentReader::readTrack);
    return e;
  }

  std::unique_ptr<ReconEvent> readReconEvent(Value v, const Path* p) const {
    auto event = std::make_unique<ReconEvent>();
    // Kept in a named variable because the readers called below hold a pointer to it for their own
    // steps.
    const Path tofPath = step(p, SpillKey::tof_event);
    // A null or absent part leaves its setter uncalled, so an empty object still makes an event,
    // with neither part set.
    if (const Value tof = readNullableObject(v, tofPath, SpillKey::tof_event)) {
      event->SetTOFEvent(readTOFEvent(tof, &tofPath));
    }
    const Path scifiPath = step(p, SpillKey::sci_fi_event);
    if (const Value scifi = readNullableObject(v, scifiPath, SpillKey::sci_fi_event)) {
      event->SetSciFiEvent(readSciFiEvent(scifi, &scifiPath));
    }
    return event;
  }

  // Null or absent gives no list at all; a null entry gives a null event.
  std::unique_ptr<ReconEventPArray> readReconEvents(Value spill) const {
    const Path here = step(nullptr, SpillKey::recon_events);
    const Value array = _doc.member(spill, SpillKey::recon_events);
    if (!array || _doc.type(array) == Json::nullValue) return nullptr;
    if (_doc.type(array) != Json::arrayValue) failType(&here, "an array or null", array);
    // Made even for an empty array, so a spill with no events stays distinct from one whose list
    // is null or absent.
    auto events = std::make_unique<ReconEventPArray>();
    const Json::ArrayIndex size = _doc.size(array);
    events->reserve(size);
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      const Path element{&here, nullptr, i};
      const Value v = _doc.element(array, i);
      if (_doc.type(v) == Json::nullValue) {
        // The null entry keeps its place, so an event's index in the list equals its index in the
        // document.
        events->push_back(nullptr);
      } else if (_doc.type(v) == Json::objectValue) {
        events->push_back(readReconEvent(v, &element));
      } else {
        // Not reached for null or an object: [1] gives "recon_events[0]: expected an object or
        // null, got a number".
        failType(&element, "an object or null", v);
      }
    }
    return events;
  }

  // Borrowed from the constructor's argument. The readers are const and keep no other state, so
  // one reader can serve several calls.
  const Doc& _doc;
};

}  // namespace TAVO

#endif
