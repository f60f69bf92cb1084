#include "fastjson/JsonTreeReader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <rapidjson/reader.h>

#include "fastjson/TextStream.h"

namespace FastJson {

namespace {

// A double as the framework's parser reads it: correctly rounded. A value out of range
// is refused (that parser gives infinity or zero there; it then decides).
bool decodeDouble(const char* text, std::size_t size, DecodedNumber& out) {
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(text, text + size, value);
  if (r.ec != std::errc() || r.ptr != text + size) return false;
  out.type = Json::realValue;
  out.real = value;
  return true;
}

// An integer the way the framework's parser decodes it: a signed 64-bit value when it
// fits, else an unsigned one when it fits, else a double.
bool decodeNumber(const char* text, std::size_t size, DecodedNumber& out) {
  const char* p = text;
  const char* const end = text + size;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  constexpr std::uint64_t maxUInt = std::numeric_limits<std::uint64_t>::max();
  // The magnitude of the lowest int64, without overflowing on the way.
  constexpr std::uint64_t maxNegative =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  const std::uint64_t limit = negative ? maxNegative : maxUInt;
  std::uint64_t value = 0;
  for (const char* q = p; q != end; ++q) {
    if (*q < '0' || *q > '9') return decodeDouble(text, size, out);
    const unsigned digit = static_cast<unsigned>(*q - '0');
    if (value > (limit - digit) / 10) return decodeDouble(text, size, out);
    value = value * 10 + digit;
  }
  if (negative) {
    out.type = Json::intValue;
    out.integer = value == maxNegative ? std::numeric_limits<Json::Int64>::min()
                                       : -static_cast<Json::Int64>(value);
  } else if (value <= static_cast<std::uint64_t>(std::numeric_limits<Json::Int64>::max())) {
    out.type = Json::intValue;
    out.integer = static_cast<Json::Int64>(value);
  } else {
    out.type = Json::uintValue;
    out.unsignedInteger = value;
  }
  return true;
}

// Builds the tree from RapidJSON's events.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  TreeBuilder(Json::Value& root, std::string_view streamedKey, const ElementSink* sink,
              KeyPool* keys)
      : _root(root), _streamedKey(streamedKey), _sink(sink), _keys(keys) {
    _stack.reserve(32);
  }

  bool streamed() const { return _streamed; }

  bool Null() { return scalar(Json::Value()); }
  bool Bool(bool b) { return scalar(Json::Value(b)); }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) {
    Json::Value number;
    if (!NumberOfText(std::string_view(text, size), number)) return false;
    return scalar(std::move(number));
  }
  bool String(const char* text, rapidjson::SizeType size, bool) {
    return scalar(Json::Value(text, text + size));
  }
  bool Key(const char* text, rapidjson::SizeType size, bool) {
    _key.assign(text, size);
    if (atRootObject() && std::string_view(_key) == _streamedKey) {
      // A second member of that name would replace the first, which is gone already.
      if (_sawStreamedKey) return false;
      _sawStreamedKey = true;
    }
    return true;
  }
  bool StartObject() { return open(Json::objectValue); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::arrayValue); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  struct Frame {
    Json::Value* value;  // null for the streamed array
  };

  bool inStreamedArray() const { return !_stack.empty() && !_stack.back().value; }
  // Directly inside the root, when the root is an object and a member is streamed.
  bool atRootObject() const {
    return _sink && _stack.size() == 1 && _stack.back().value == &_root && _root.isObject();
  }

  // Where the next value goes.
  Json::Value* slot() {
    if (_stack.empty()) return &_root;
    if (inStreamedArray()) return &_element;
    Json::Value& parent = *_stack.back().value;
    if (parent.isArray()) return &parent.append(Json::Value());
    if (_keys) {
      if (const char* name = _keys->intern(_key)) return &parent[Json::StaticString(name)];
    }
    return parent.demand(_key.data(), _key.data() + _key.size());
  }

  // A value that just ended: handed on when it is an element of the streamed array.
  void completed() {
    if (!inStreamedArray()) return;
    (*_sink)(_index++, _element);
    _element = Json::Value();
  }

  bool scalar(Json::Value&& value) {
    *slot() = std::move(value);
    completed();
    return true;
  }

  bool open(Json::ValueType type) {
    if (_stack.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
    if (type == Json::arrayValue && atRootObject() && std::string_view(_key) == _streamedKey) {
      _streamed = true;
      _stack.push_back({nullptr});
      return true;
    }
    Json::Value* s = slot();
    *s = Json::Value(type);
    _stack.push_back({s});
    return true;
  }

  bool close() {
    _stack.pop_back();
    completed();
    return true;
  }

  Json::Value& _root;
  const std::string_view _streamedKey;
  const ElementSink* const _sink;
  KeyPool* const _keys;
  std::vector<Frame> _stack;
  std::string _key;
  Json::Value _element;
  Json::ArrayIndex _index = 0;
  bool _sawStreamedKey = false;
  bool _streamed = false;
};

bool read(std::string_view text, TreeBuilder& builder) {
  constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;
  TextStream stream{text.data(), text.data(), text.data() + text.size()};
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
  return !result.IsError() && stream.p == stream.end;
}

}  // namespace

bool NumberOfText(std::string_view t, DecodedNumber& number) {
  number.type = Json::realValue;
  if (t == "NaN") {
    number.real = std::numeric_limits<double>::quiet_NaN();
  } else if (t == "Infinity") {
    number.real = std::numeric_limits<double>::infinity();
  } else if (t == "-Infinity") {
    number.real = -std::numeric_limits<double>::infinity();
  } else if (t.empty() || t[0] == 'I' || t[0] == 'N' ||
             (t.size() > 1 && (t[1] == 'I' || t[1] == 'N'))) {
    return false;  // "Inf", "-NaN": not what the framework's parser takes
  } else {
    return decodeNumber(t.data(), t.size(), number);
  }
  return true;
}

bool NumberOfText(std::string_view t, Json::Value& number) {
  DecodedNumber decoded;
  if (!NumberOfText(t, decoded)) return false;
  if (decoded.type == Json::intValue)
    number = decoded.integer;
  else if (decoded.type == Json::uintValue)
    number = decoded.unsignedInteger;
  else
    number = decoded.real;
  return true;
}

const char* KeyPool::intern(const std::string& name) {
  if (name.find('\0') != std::string::npos) return nullptr;
  return _names.insert(name).first->c_str();
}

bool ReadTree(std::string_view text, Json::Value& root) {
  root = Json::Value();
  TreeBuilder builder(root, {}, nullptr, nullptr);
  return read(text, builder);
}

bool ReadTreeStreaming(std::string_view text, Json::Value& root, std::string_view streamedKey,
                       const ElementSink& sink, bool& streamed, KeyPool* keys) {
  root = Json::Value();
  TreeBuilder builder(root, streamedKey, &sink, keys);
  const bool ok = read(text, builder);
  streamed = builder.streamed();
  return ok;
}

}  // namespace FastJson
