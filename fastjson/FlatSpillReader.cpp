#include "fastjson/FlatSpillReader.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/reader.h>

#include "fastjson/JsonTreeReader.h"
#include "framework/Spill.h"
#include "framework/SpillDocumentReader.h"

namespace FastJson {

namespace {

constexpr std::uint32_t kNone = 0xffffffffu;
constexpr std::string_view kEventsKey = "recon_events";

// One value of a flat tree: its children are linked through `next`; an array remembers
// where its last element lookup went, so that reading the elements in turn stays linear.
struct Node {
  Json::ValueType type = Json::nullValue;
  std::uint32_t key = 0, keySize = 0;    // member name, in the tree's text
  std::uint32_t text = 0, textSize = 0;  // a string's bytes
  std::uint32_t first = kNone, last = kNone, next = kNone, count = 0;
  mutable std::uint32_t cursor = 0, cursorNode = kNone;
  Json::Value number;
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
    const char* const name = TAVO::NameOf(key);
    const std::size_t size = std::strlen(name);
    Value found;
    for (std::uint32_t c = object.node().first; c != kNone; c = object.tree->nodes[c].next) {
      const Node& n = object.tree->nodes[c];
      if (n.keySize == size && std::memcmp(object.tree->text.data() + n.key, name, size) == 0)
        found = Value{object.tree, c};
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
  static const Json::Value& number(Value v) { return v.node().number; }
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

  bool streamed() const { return _streamed; }

  bool Null() {
    add(Json::nullValue);
    return completed();
  }
  bool Bool(bool b) {
    add(Json::booleanValue, b);
    return completed();
  }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) {
    Json::Value number;
    if (!NumberOfText(std::string_view(text, size), number)) return false;
    const std::uint32_t n = add(Json::realValue);
    Node& node = tree().nodes[n];
    node.type = number.type();
    node.number = std::move(number);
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
    _key.assign(text, size);
    if (_stack.size() == 1 && !_inElement && std::string_view(_key) == kEventsKey) {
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
  std::uint32_t add(Json::ValueType type, bool value = false) {
    if (_inEvents && !_inElement) {
      _inElement = true;
      _element.clear();
    }
    Tree& t = tree();
    const std::uint32_t n = static_cast<std::uint32_t>(t.nodes.size());
    t.nodes.emplace_back();
    Node& node = t.nodes.back();
    node.type = type;
    if (type == Json::booleanValue) node.number = Json::Value(value);
    std::vector<std::uint32_t>& stack = _inElement ? _elementStack : _stack;
    if (!stack.empty()) {
      Node& parent = t.nodes[stack.back()];
      if (parent.type == Json::objectValue) {
        node.key = static_cast<std::uint32_t>(t.text.size());
        node.keySize = static_cast<std::uint32_t>(_key.size());
        t.text += _key;
      }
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
        _root.nodes[0].type == Json::objectValue && std::string_view(_key) == kEventsKey) {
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
  std::string _key;
  Json::ArrayIndex _index = 0;
  bool _sawEventsKey = false, _streamed = false, _inEvents = false, _inElement = false;
};

struct TextStream {
  typedef char Ch;
  const char* p;
  const char* begin;
  const char* end;
  Ch Peek() const { return p == end ? '\0' : *p; }
  Ch Take() { return p == end ? '\0' : *p++; }
  std::size_t Tell() const { return static_cast<std::size_t>(p - begin); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }
};

}  // namespace
}  // namespace FastJson

namespace rapidjson {
template <>
struct StreamTraits<FastJson::TextStream> {
  enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace FastJson {

std::unique_ptr<TAVO::Data> FlatSpillFromText(std::string_view text) {
  try {
    const FlatDocument document;
    const Reader reader(document);
    Tree root, element;
    auto events = std::make_unique<TAVO::ReconEventPArray>();
    FlatBuilder builder(root, element, reader, *events);
    constexpr unsigned flags =
        rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
    TextStream stream{text.data(), text.data(), text.data() + text.size()};
    rapidjson::Reader parser;
    if (parser.Parse<flags>(stream, builder).IsError() || stream.p != stream.end) return nullptr;
    std::unique_ptr<TAVO::Data> data = reader.Read(FlatDocument::Value{&root, 0});
    if (builder.streamed()) data->GetSpill()->SetReconEvents(std::move(events));
    return data;
  } catch (const std::exception&) {
    // The failure to report is the one of the whole chain, which may lie elsewhere.
    return nullptr;
  }
}

}  // namespace FastJson
