#ifndef TAVO_FASTJSON_JSONTREEREADER_H
#define TAVO_FASTJSON_JSONTREEREADER_H

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <json/value.h>

namespace FastJson {

// A quick reader of JSON text into the same Json::Value that the framework's parser
// (JsonWrapper::StringToJson) makes of it. It takes strict JSON plus the literals NaN,
// Infinity and -Infinity, and refuses everything else, including texts the framework's
// parser would take (comments, trailing commas, "1.", overflowing exponents, nesting
// deeper than kMaxDepth). A refused text is meant to go to the framework's parser,
// whose verdict and message then stand: whatever this reader takes, that parser takes
// too, into a tree of the same types and values.
constexpr int kMaxDepth = 256;

// A number as RapidJSON hands its text over (with NaN, Infinity and -Infinity), decoded as
// the framework's parser decodes it; false when the text is refused.
bool NumberOfText(std::string_view text, Json::Value& number);

// The same number without a Json::Value: intValue, uintValue or realValue, and its value.
struct DecodedNumber {
  Json::ValueType type = Json::realValue;
  Json::Int64 integer = 0;
  Json::UInt64 unsignedInteger = 0;
  double real = 0.0;
};
bool NumberOfText(std::string_view text, DecodedNumber& number);

// False when the text is refused; `root` is then unspecified.
bool ReadTree(std::string_view text, Json::Value& root);

// Member names shared by the trees of one reading, so that a name is not copied for every
// member that bears it. The trees must go before the pool.
class KeyPool {
 public:
  // A lasting copy of `name`; null for a name holding a NUL, which the tree must copy.
  const char* intern(const std::string& name);

 private:
  std::unordered_set<std::string> _names;
};

// Called with each element of the streamed array, in order, as soon as it is complete.
// It may take the element's contents; an exception it throws ends the reading.
using ElementSink = std::function<void(Json::ArrayIndex index, Json::Value& element)>;

// As ReadTree, except that when the root is an object whose member `streamedKey` is an
// array, that array's elements go to `sink` instead of into the tree, and the member is
// left out of `root`; `streamed` tells whether that happened. A text in which the root
// object names `streamedKey` twice is refused (the second would replace the first).
// With `keys`, the member names of every tree made point into that pool.
bool ReadTreeStreaming(std::string_view text, Json::Value& root, std::string_view streamedKey,
                       const ElementSink& sink, bool& streamed, KeyPool* keys = nullptr);

}  // namespace FastJson

#endif
