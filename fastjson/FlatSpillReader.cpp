#include "fastjson/FlatSpillReader.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/reader.h>

#include "fastjson/JsonTreeReader.h"
#include "fastjson/QuickScan.h"
#include "fastjson/TextStream.h"
#include "framework/Spill.h"
#include "framework/SpillDocumentReader.h"

namespace FastJson {

namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

// One value of a flat tree: its children are linked through `next`; an array remembers
// where its last element lookup went, so that reading the elements in turn stays linear.
// A member's name is kept only as the spill key it is (kOtherKey for any other name), as
// names are looked up by those keys alone.
constexpr std::uint8_t kOtherKey = static_cast<std::uint8_t>(TAVO::SpillKey::count);

struct Node {
  Json::ValueType type = Json::nullValue;
  std::uint8_t key = kOtherKey;
  std::uint32_t text = 0, textSize = 0;  // a string's bytes
  std::uint32_t first = kNone, last = kNone, next = kNone, count = 0;
  mutable std::uint32_t cursor = 0, cursorNode = kNone;
  union {
    bool boolean;
    Json::Int64 integer;
    Json::UInt64 unsignedInteger;
    double real = 0.0;
  };
};

// The spill key a member name is, kOtherKey for none: the names are few, so those of the
// name's length are compared in turn.
class KeyTable {
 public:
  KeyTable() {
    for (std::uint8_t k = 0; k < kOtherKey; ++k) {
      const std::string_view name = TAVO::NameOf(static_cast<TAVO::SpillKey>(k));
      if (name.size() < kLongest) _byLength[name.size()].push_back({name, k, tailOf(name)});
    }
  }
  std::uint8_t find(std::string_view name) const {
    if (name.size() >= kLongest) return kOtherKey;
    const std::uint64_t tail = tailOf(name);
    for (const Entry& e : _byLength[name.size()]) {
      if (e.tail == tail && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return e.key;
    }
    return kOtherKey;
  }

 private:
  static constexpr std::size_t kLongest = 40;
  struct Entry {
    std::string_view name;
    std::uint8_t key;
    std::uint64_t tail;
  };
  // Names of a length mostly differ at their end ("global_pos_x", "global_pos_y"): their
  // last eight bytes (all of a shorter name) tell most of them apart without a call.
  static std::uint64_t tailOf(std::string_view name) {
    std::uint64_t tail = 0;
    const std::size_t n = name.size() < 8 ? name.size() : 8;
    std::memcpy(&tail, name.data() + name.size() - n, n);
    return tail;
  }
  std::vector<Entry> _byLength[kLongest];
};

struct Tree {
  std::vector<Node> nodes;
  std::string text;
  void clear() {
    nodes.clear();
    text.clear();
  }
};

// The flat tree as the spill reader sees it. A member named twice is found at its last
// place, as the tree of the framework's parser keeps the last.
struct FlatDocument {
  struct Value {
    const Tree* tree = nullptr;
    std::uint32_t index = kNone;
    explicit operator bool() const { return tree != nullptr; }
    const Node& node() const { return tree->nodes[index]; }
  };

  static Json::ValueType type(Value v) { return v.node().type; }
  static Value member(Value object, TAVO::SpillKey key) {
    const auto wanted = static_cast<std::uint8_t>(key);
    Value found;
    for (std::uint32_t c = object.node().first; c != kNone; c = object.tree->nodes[c].next) {
      if (object.tree->nodes[c].key == wanted) found = Value{object.tree, c};
    }
    return found;
  }
  static Json::ArrayIndex size(Value array) { return array.node().count; }
  static Value element(Value array, Json::ArrayIndex i) {
    const Node& a = array.node();
    std::uint32_t at = a.first, n = 0;
    if (a.cursorNode != kNone && a.cursor <= i) {
      at = a.cursorNode;
      n = a.cursor;
    }
    for (; n < i; ++n) at = array.tree->nodes[at].next;
    a.cursor = i;
    a.cursorNode = at;
    return Value{array.tree, at};
  }
  static Json::Value number(Value v) {
    const Node& n = v.node();
    switch (n.type) {
      case Json::intValue:
        return Json::Value(n.integer);
      case Json::uintValue:
        return Json::Value(n.unsignedInteger);
      case Json::booleanValue:
        return Json::Value(n.boolean);
      default:
        return Json::Value(n.real);
    }
  }
  static double real(Value v) {
    const Node& n = v.node();
    if (n.type == Json::intValue) return static_cast<double>(n.integer);
    if (n.type == Json::uintValue) return static_cast<double>(n.unsignedInteger);
    return n.real;
  }
  static bool smallInt(Value v, int& out) {
    const Node& n = v.node();
    if (n.type != Json::intValue || n.integer < INT_MIN || n.integer > INT_MAX) return false;
    out = static_cast<int>(n.integer);
    return true;
  }
  static std::string string(Value v) {
    return v.tree->text.substr(v.node().text, v.node().textSize);
  }
};

using Reader = TAVO::SpillDocumentReader<FlatDocument>;

// Builds the root's tree and, for each element of the root's "recon_events" array, a tree
// of its own, converted as soon as it is complete.
class FlatBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FlatBuilder> {
 public:
  FlatBuilder(Tree& root, Tree& element, const Reader& reader, TAVO::ReconEventPArray& events)
      : _root(root), _element(element), _reader(reader), _events(events) {}

  static constexpr std::uint8_t kEvents = static_cast<std::uint8_t>(TAVO::SpillKey::recon_events);

  bool streamed() const { return _streamed; }

  bool Null() {
    add(Json::nullValue);
    return completed();
  }
  bool Bool(bool b) {
    tree().nodes[add(Json::booleanValue)].boolean = b;
    return completed();
  }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) {
    DecodedNumber number;
    if (!NumberOfText(std::string_view(text, size), number)) return false;
    return Number(number);
  }
  bool Number(const DecodedNumber& number) {
    Node& node = tree().nodes[add(number.type)];
    if (number.type == Json::intValue)
      node.integer = number.integer;
    else if (number.type == Json::uintValue)
      node.unsignedInteger = number.unsignedInteger;
    else
      node.real = number.real;
    return completed();
  }
  bool String(const char* text, rapidjson::SizeType size, bool) {
    const std::uint32_t n = add(Json::stringValue);
    Tree& t = tree();
    t.nodes[n].text = static_cast<std::uint32_t>(t.text.size());
    t.nodes[n].textSize = size;
    t.text.append(text, size);
    return completed();
  }
  bool Key(const char* text, rapidjson::SizeType size, bool) {
    _key = _keys.find(std::string_view(text, size));
    if (_stack.size() == 1 && !_inElement && _key == kEvents) {
      // A second member of that name would replace the first, which is gone already.
      if (_sawEventsKey) return false;
      _sawEventsKey = true;
    }
    return true;
  }
  bool StartObject() { return open(Json::objectValue); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::arrayValue); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  Tree& tree() { return _inElement ? _element : _root; }

  // A new value where the next one goes; an element of the streamed array starts a tree of
  // its own.
  std::uint32_t add(Json::ValueType type) {
    if (_inEvents && !_inElement) {
      _inElement = true;
      _element.clear();
    }
    Tree& t = tree();
    const std::uint32_t n = static_cast<std::uint32_t>(t.nodes.size());
    t.nodes.emplace_back();
    Node& node = t.nodes.back();
    node.type = type;
    std::vector<std::uint32_t>& stack = _inElement ? _elementStack : _stack;
    if (!stack.empty()) {
      Node& parent = t.nodes[stack.back()];
      if (parent.type == Json::objectValue) node.key = _key;
      if (parent.last == kNone)
        parent.first = n;
      else
        t.nodes[parent.last].next = n;
      parent.last = n;
      ++parent.count;
    }
    return n;
  }

  bool open(Json::ValueType type) {
    if (_stack.size() + _elementStack.size() + (_inEvents ? 1 : 0) >=
        static_cast<std::size_t>(kMaxDepth))
      return false;
    if (!_inEvents && type == Json::arrayValue && _stack.size() == 1 &&
        _root.nodes[0].type == Json::objectValue && _key == kEvents) {
      _streamed = _inEvents = true;
      return true;
    }
    const std::uint32_t n = add(type);
    (_inElement ? _elementStack : _stack).push_back(n);
    return true;
  }

  bool close() {
    if (_inEvents && !_inElement) {
      _inEvents = false;  // the end of the streamed array
      return true;
    }
    (_inElement ? _elementStack : _stack).pop_back();
    return completed();
  }

  // A value that just ended: converted when it is a whole element of the streamed array.
  bool completed() {
    if (!_inEvents || !_elementStack.empty()) return true;
    _events.push_back(_reader.ReadEvent(FlatDocument::Value{&_element, 0}, _index++));
    _inElement = false;
    return true;
  }

  Tree& _root;
  Tree& _element;
  const Reader& _reader;
  TAVO::ReconEventPArray& _events;
  std::vector<std::uint32_t> _stack, _elementStack;
  const KeyTable _keys;
  std::uint8_t _key = kOtherKey;
  Json::ArrayIndex _index = 0;
  bool _sawEventsKey = false, _streamed = false, _inEvents = false, _inElement = false;
};

}  // namespace

std::unique_ptr<TAVO::Data> FlatSpillFromText(std::string_view text) {
  try {
    const FlatDocument document;
    const Reader reader(document);
    Tree root, element;
    // Plain text takes the quick scan; what it is unsure of, the full parser reads afresh.
    for (const bool quick : {true, false}) {
      root.clear();
      element.clear();
      auto events = std::make_unique<TAVO::ReconEventPArray>();
      FlatBuilder builder(root, element, reader, *events);
      if (quick) {
        const Scan scan = QuickScan(text, builder);
        if (scan == Scan::refused) return nullptr;
        if (scan == Scan::unsure) continue;
      } else {
        constexpr unsigned flags =
            rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
        TextStream stream{text.data(), text.data(), text.data() + text.size()};
        rapidjson::Reader parser;
        if (parser.Parse<flags>(stream, builder).IsError() || stream.p != stream.end)
          return nullptr;
      }
      std::unique_ptr<TAVO::Data> data = reader.Read(FlatDocument::Value{&root, 0});
      if (builder.streamed()) data->GetSpill()->SetReconEvents(std::move(events));
      return data;
    }
    return nullptr;
  } catch (const std::exception&) {
    // The failure to report is the one of the whole chain, which may lie elsewhere.
    return nullptr;
  }
}

}  // namespace FastJson
