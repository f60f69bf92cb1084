#ifndef TAVO_FASTJSON_TEXTSTREAM_H
#define TAVO_FASTJSON_TEXTSTREAM_H

#include <cstddef>

#include <rapidjson/rapidjson.h>

namespace FastJson {

// The text as RapidJSON's input: a NUL inside reads as the end, which the caller
// catches by checking that everything was consumed.
struct TextStream {
  typedef char Ch;
  const char* p;
  const char* begin;
  const char* end;

  Ch Peek() const { return p == end ? '\0' : *p; }
  Ch Take() { return p == end ? '\0' : *p++; }
  std::size_t Tell() const { return static_cast<std::size_t>(p - begin); }
  // Output side, never used by a non-destructive parse.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }
};

}  // namespace FastJson

namespace rapidjson {
template <>
struct StreamTraits<FastJson::TextStream> {
  enum { copyOptimization = 1 };
};
}  // namespace rapidjson

#endif
