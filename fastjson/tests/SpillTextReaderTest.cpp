/*
 * Compares the spill that FastJson::SpillFromText makes from text with the one made by parsing the
 * text into a Json::Value and converting that. Both routes run through one helper, which turns a
 * spill into its description and an exception into its message, so a single string comparison
 * covers records and failures alike. The tests feed sample spills, then faulty or oddly built
 * documents, then single numbers and strings set in small spills. The whole chain is the
 * reference, so expected records and messages are not written out.
 */
#include "fastjson/SpillTextReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fastjson/tests/SpillDescription.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"

namespace {

using FastJson::Description;

// The description of the spill, or "failed: " and the message.
template <typename F>
std::string outcome(F make) {
  try {
    // Direct initialisation accepts a raw owning pointer as well as a unique_ptr, so make may
    // return either.
    const std::unique_ptr<TAVO::Data> data(make());
    return Description(*data).text();
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

std::string quick(const std::string& text) {
  return outcome([&] { return FastJson::SpillFromText(text); });
}

std::string wholeChain(const std::string& text) {
  return outcome([&] {
    // The parse finishes before the conversion starts, so a syntax error wins over a wrong value
    // earlier in the text.
    const Json::Value tree = JsonWrapper::StringToJson(text);
    return TAVO::JsonCppSpillConverter().convert(&tree);
  });
}

TEST(SpillTextReader, ReadsTheSampleSpillsAsTheWholeChainDoes) {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/data/sample_spills.jsonl");
  ASSERT_TRUE(in);
  int spills = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    ++spills;
    const std::string expected = wholeChain(line);
    // Equality alone would also hold if both routes failed alike, so the reference must first be a
    // real spill.
    ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
    EXPECT_EQ(quick(line), expected) << "spill " << spills;
  }
  // Without this an empty file would pass, as the loop would compare nothing.
  EXPECT_GT(spills, 0);
}

// Failures and odd documents end as the whole chain ends, whichever event or member holds
// the fault and wherever the text breaks.
TEST(SpillTextReader, EndsAsTheWholeChainForFaultsAndOddDocuments) {
  // Ends in a comma, so a case that uses it must append another member and the closing brace.
  const std::string head =
      R"({"run_number": 7, "spill_number": 3, "daq_event_type": "physics_event", )";
  // Bare NaN and -Infinity are outside standard JSON, but the framework's parser takes them as
  // numbers.
  const std::string good =
      R"({"tof_event": {"tof_space_points": {"tof0": [{"global_pos_x": 1, "global_pos_y": NaN, "global_pos_z": -Infinity}]}}})";
  // A string where a coordinate belongs. As the third event its path reads
  // recon_events[2].tof_event.tof_space_points.tof1[0].global_pos_x.
  const std::string bad =
      R"({"tof_event": {"tof_space_points": {"tof1": [{"global_pos_x": "a"}]}}})";
  // When a key is repeated the last value counts, so a bad event list followed by a good one is no
  // failure. With members missing and an event bad, the missing run_number is what the chain
  // reports, because the reader takes it first.
  const struct {
    const char* name;
    std::string text;
    bool fails;
  } cases[] = {
      {"events", head + R"("recon_events": [)" + good + ", null, {}]}", false},
      {"no event list", head + R"("recon_events": null})", false},
      {"absent event list", head + R"("x": []})", false},
      {"empty event list", head + R"("recon_events": []})", false},
      {"events before the members",
       R"({"recon_events": [)" + good +
           R"(], "run_number": 1, "spill_number": 2, "daq_event_type": "x"})",
       false},
      {"bad third event", head + R"("recon_events": [)" + good + ", null, " + bad + "]}", true},
      {"syntax error after a bad event", head + R"("recon_events": [)" + bad + "]} x", true},
      {"members missing, events fine", R"({"recon_events": [)" + good + "]}", true},
      {"members missing, event bad", R"({"recon_events": [)" + bad + "]}", true},
      {"event not an object", head + R"("recon_events": [1]})", true},
      {"event list not an array", head + R"("recon_events": 5})", true},
      {"later event list replaces a bad one",
       head + R"("recon_events": [)" + bad + R"(], "recon_events": [)" + good + "]}", false},
      {"later event list replaces a good one",
       head + R"("recon_events": [)" + good + R"(], "recon_events": null})", false},
      {"comment for the framework's parser", "// c\n" + head + R"("recon_events": [)" + good + "]}",
       false},
      {"not an object", "[1, 2]", true},
      {"not JSON", "{", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = wholeChain(c.text);
    // Pins the reference too: a case that stopped failing, or started to, would otherwise go
    // unnoticed while both routes still agreed.
    EXPECT_EQ(expected.rfind("failed", 0) == 0, c.fails) << expected;
    EXPECT_EQ(quick(c.text), expected);
  }
}

// Every number and string as the whole chain reads it, bit for bit, whether the text is
// plain enough for the quick scan or has to be read in full: digits and exponents around
// the quick decoding's bounds, signs, zeros, escapes, bytes beyond ASCII, odd spacing.
TEST(SpillTextReader, ReadsNumbersAndStringsBitForBitAsTheWholeChain) {
  // 9007199254740993 is 2^53 + 1 and has no exact double; 1e22 is exact as a double and 1e23 is
  // not; 2147483648 is one more than a 32-bit int holds. Forms such as 01, .5 and 1e+ break JSON's
  // grammar, and the test asks only that both routes treat them alike.
  const char* const numbers[] = {"0",
                                 "-0",
                                 "7",
                                 "-12",
                                 "0.0",
                                 "-0.0",
                                 "0.1",
                                 "7.3689",
                                 "-2.8536",
                                 "15109.0",
                                 "1e5",
                                 "1E+5",
                                 "2.5e-3",
                                 "1e22",
                                 "1e23",
                                 "1e-22",
                                 "1e-23",
                                 "0.0000000000000000000001",
                                 "0.00000000000000000000001",
                                 "123456789012345",
                                 "1234567890123456",
                                 "12345678901234567",
                                 "123456789012345678",
                                 "9007199254740993",
                                 "9007199254740993.0",
                                 "123456789012345.6",
                                 "1234567890123456.7",
                                 "0.1234567890123456789",
                                 "4.9406564584124654e-324",
                                 "1e99",
                                 "1e-99",
                                 "1e100",
                                 "1e308",
                                 "1.7976931348623157e308",
                                 "1e309",
                                 "-1e-400",
                                 "5e-324",
                                 "00",
                                 "1.",
                                 ".5",
                                 "-",
                                 "1e",
                                 "1e+",
                                 "01",
                                 "1.5e0012",
                                 "NaN",
                                 "-Infinity",
                                 "Infinity",
                                 "2147483648",
                                 "-2147483649",
                                 "9223372036854775808",
                                 "18446744073709551616"};
  // A doubled backslash leaves a JSON escape in the text, while \xc3\xa9 puts raw UTF-8 bytes
  // there.
  const char* const strings[] = {"plain",
                                 "",
                                 "with \\\"quote\\\"",
                                 "tab\\tand\\u00e9",
                                 "\xc3\xa9t\xc3\xa9",
                                 "\\ud83d\\ude00",
                                 "bad \\x escape"};
  std::vector<std::string> texts;
  for (const char* n : numbers) {
    // The number stands once before a comma and once before a closing brace, so both ways of
    // ending it are read.
    texts.push_back(std::string(R"({"run_number": 7, "spill_number": 3, "daq_event_type": "e", )") +
                    R"("recon_events": [{"tof_event": {"tof_space_points": {"tof0": [)" +
                    R"({"global_pos_x": )" + n + R"(, "global_pos_y": 1, "global_pos_z": )" + n +
                    "}]}}}]}");
    // As run_number the same text meets the integer rules: 15109.0 passes as 15109, 7.3689 is not
    // integral and 2147483648 is out of range.
    texts.push_back(std::string(R"({"run_number": )") + n +
                    R"(, "spill_number": 3, "daq_event_type": "e"})");
  }
  for (const char* s : strings)
    texts.push_back(
        std::string("\t{ \"run_number\" :7 ,\"spill_number\":3,\r\n\"daq_event_type\": \"") + s +
        "\" , \"recon_events\" : [ ] } \n");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quick(text), wholeChain(text));
  }
}

}  // namespace
