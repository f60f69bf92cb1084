/*
 * Holds ReadTree, TreeFromText and ReadTreeStreaming to the framework's parser. The first test
 * runs a table of texts, each with the verdict expected of either reader, through both: where both
 * take a text their trees must match under SameTree, and TreeFromText must end with the parser's
 * tree or its message. The second test checks which array ReadTreeStreaming hands to its sink,
 * what stays in the root, and when nothing is streamed.
 */
#include "fastjson/JsonTreeReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fastjson/SpillTextReader.h"
#include "fastjson/tests/SameTree.h"
#include "framework/Exception.h"
#include "framework/JsonWrapper.h"

namespace {

// Two separate types, so that the verdicts of a table row cannot be swapped without a compile
// error.
enum class Fast { takes, refuses };
enum class Framework { takes, refuses };

// `text` is a std::string rather than a C string because a row may hold a NUL, which needs an
// explicit length.
struct Case {
  const char* name;
  std::string text;
  Fast fast;
  Framework framework;
};

// Arrays inside one another, so nested(2) is "[[]]". The quick reader refuses to open a container
// when kMaxDepth are already open: 256 levels pass and the 257th fails.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// What the framework's parser says: its tree, or its message.
bool frameworkReads(const std::string& text, Json::Value& tree, std::string& message) {
  // Only one output is meaningful: `tree` on true, `message` on false. The other keeps what the
  // caller had in it.
  try {
    tree = JsonWrapper::StringToJson(text);
    return true;
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
}

// Every text the quick reader takes, the framework's parser takes into the same tree; every
// text it refuses goes to that parser, so TreeFromText always ends as that parser does.
TEST(JsonTreeReader, TakesOnlyWhatTheFrameworkTakesAndReadsItAlike) {
  using F = Fast;
  using W = Framework;
  // The number rows sit on the edges of decodeNumber. For 18446744073709551615 the last step has
  // value 1844674407370955161 and digit 5; (limit - 5) / 10 is that same value, so the digit still
  // fits and an unsigned integer results. With a last digit of 6 the bound drops to
  // 1844674407370955160, and the text is decoded as a double instead. "-0" becomes the integer 0,
  // while "-0.0" keeps its sign as a double.
  const Case cases[] = {
      {"object", R"({"a": 1, "b": [true, false, null], "c": "x", "d": {}})", F::takes, W::takes},
      {"scalar root", "  -12.5e-3 \n", F::takes, W::takes},
      {"special floats", "[NaN, Infinity, -Infinity, 1]", F::takes, W::takes},
      {"integers", "[0, -0, 7, -7, 2147483648, -2147483649]", F::takes, W::takes},
      {"int64 edges", "[9223372036854775807, -9223372036854775808]", F::takes, W::takes},
      {"uint64", "[9223372036854775808, 18446744073709551615]", F::takes, W::takes},
      {"beyond 64 bits", "[18446744073709551616, -9223372036854775809, 1234567890123456789012]",
       F::takes, W::takes},
      {"doubles", "[-0.0, 0.1, 1e308, 4.9e-324, 2.2250738585072014e-308, 1E+2, 5e-1]", F::takes,
       W::takes},
      {"long mantissa", "[3.14159265358979323846264338327950288419716939937510582097494459]",
       F::takes, W::takes},
      {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "a\u0000b", "\udc00"])", F::takes,
       W::takes},
      {"raw UTF-8", "[\"\xc3\xa9\xe2\x82\xac\"]", F::takes, W::takes},
      {"duplicate keys", R"({"a": [1, 2], "a": {"b": 2}, "c": 1, "c": null})", F::takes, W::takes},
      {"deep", nested(200), F::takes, W::takes},
      {"deeper than the quick reader goes", nested(FastJson::kMaxDepth + 1), F::refuses, W::takes},
      {"beyond the framework's depth", nested(1200), F::refuses, W::refuses},
      {"comments", "// c\n{/* d */\"a\": 1}", F::refuses, W::takes},
      {"trailing comma", "[1, 2,]", F::refuses, W::takes},
      {"bare decimal point", "[1.]", F::refuses, W::takes},
      {"leading zero", "[01]", F::refuses, W::takes},
      {"overflowing exponent", "[1e400]", F::refuses, W::refuses},
      {"underflowing exponent", "[1e-400]", F::refuses, W::takes},
      {"control character in a string", "[\"a\tb\"]", F::refuses, W::takes},
      {"Inf", "[Inf]", F::refuses, W::refuses},
      {"-NaN", "[-NaN]", F::refuses, W::refuses},
      {"nan in lower case", "[nan]", F::refuses, W::refuses},
      {"extra text", "{} x", F::refuses, W::refuses},
      {"second document", "{} {}", F::refuses, W::refuses},
      // The framework's parser stops at a NUL.
      {"NUL after the document", std::string("{}\0 x", 4), F::refuses, W::takes},
      {"empty", "", F::refuses, W::refuses},
      {"unterminated", R"({"a": [1, 2)", F::refuses, W::refuses},
      {"missing colon", R"({"a" 1})", F::refuses, W::refuses},
      {"lone high surrogate", R"(["\ud800"])", F::refuses, W::refuses},
      {"unknown escape", R"(["\q"])", F::refuses, W::refuses},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    Json::Value fast;
    const bool fastTakes = FastJson::ReadTree(c.text, fast);
    // An EXPECT, so that a wrong verdict in one row does not keep the later rows from running.
    EXPECT_EQ(fastTakes, c.fast == Fast::takes);

    Json::Value framework;
    std::string message;
    const bool frameworkTakes = frameworkReads(c.text, framework, message);
    EXPECT_EQ(frameworkTakes, c.framework == Framework::takes) << message;
    std::string where;
    if (fastTakes) {
      // Without the framework's tree there is nothing to compare with, so this ends the whole
      // test, remaining rows included.
      ASSERT_TRUE(frameworkTakes);
      EXPECT_TRUE(FastJson::SameTree(fast, framework, where)) << where;
    }

    // Checked for refused texts as well, which is where TreeFromText has to fall back on the
    // framework's parser.
    if (frameworkTakes) {
      EXPECT_TRUE(FastJson::SameTree(FastJson::TreeFromText(c.text), framework, where)) << where;
    } else {
      // The error must be the parser's own, word for word; returning normally is a failure too.
      try {
        FastJson::TreeFromText(c.text);
        ADD_FAILURE() << "taken";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
  }
}

// The text has "list" in three places: in the root, inside a streamed element and inside the
// member "o". Only the first is met with exactly one open container, the root object, which is
// what TreeBuilder::atRootObject asks for.
TEST(JsonTreeReader, StreamsTheNamedArrayOfTheRootOnly) {
  const std::string text =
      R"({"n": 1, "list": [{"a": 1}, null, [2], {"list": [3]}], "o": {"list": [4]}})";
  Json::Value root;
  std::vector<Json::Value> elements;
  bool streamed = false;
  ASSERT_TRUE(FastJson::ReadTreeStreaming(
      text, root, "list",
      [&](Json::ArrayIndex i, Json::Value& element) {
        // Compared before the push, so the index must equal the number of elements already
        // received: 0, 1, 2, 3.
        EXPECT_EQ(i, elements.size());
        // A copy is needed: the reader clears its element as soon as the sink returns, ready for
        // the next one.
        elements.push_back(element);
      },
      streamed));
  EXPECT_TRUE(streamed);
  // Fatal on a mismatch, because the lines below index up to elements[3].
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0]["a"].asInt(), 1);
  EXPECT_TRUE(elements[1].isNull());
  EXPECT_EQ(elements[2][0].asInt(), 2);
  EXPECT_EQ(elements[3]["list"][0].asInt(), 3);
  EXPECT_FALSE(root.isMember("list"));
  EXPECT_EQ(root["n"].asInt(), 1);
  EXPECT_EQ(root["o"]["list"][0].asInt(), 4);

  // A sink that must not be called. FAIL returns from the lambda only, so the test records the
  // failure and goes on.
  const auto none = [](Json::ArrayIndex, Json::Value&) { FAIL() << "nothing is streamed"; };
  // Not an array: stays in the tree.
  ASSERT_TRUE(FastJson::ReadTreeStreaming(R"({"list": {"a": 1}})", root, "list", none, streamed));
  // `streamed` was left true by the first reading, so this also shows that each call sets it anew.
  EXPECT_FALSE(streamed);
  EXPECT_EQ(root["list"]["a"].asInt(), 1);
  // A root array is not an object with members.
  ASSERT_TRUE(FastJson::ReadTreeStreaming(R"([{"list": 1}, [5]])", root, "list", none, streamed));
  EXPECT_FALSE(streamed);
  // The member twice: the first would have to be taken back, so the text is refused.
  EXPECT_FALSE(
      FastJson::ReadTreeStreaming(R"({"list": null, "list": []})", root, "list", none, streamed));
}

}  // namespace
