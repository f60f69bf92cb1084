/*
 * Checks that a conversion to Data gives a new record that the caller owns, refuses a null pointer
 * under the converter's own name, and lets errors from inner stages out unchanged. Inputs go in by
 * raw pointer and results come back as raw pointers, so the tests put an expected result in a
 * unique_ptr at once. The null checks are tables of lambdas run through nullInputText, whose text
 * is compared with nullText. The base class is tested with a probe that counts its conversions,
 * which tells a refusal before the conversion from a failure inside it.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PyTestSupport.h"
#include "api/NullInputException.h"
#include "converters/ConverterBase.h"
#include "converters/ConverterFactory.h"
#include "converters/DataDataConverter.h"
#include "converters/DisallowedConverter.h"
#include "converters/PyDictDataConverter.h"
#include "converters/PyDictStringConverter.h"
#include "converters/StringDataConverter.h"
#include "converters/StringJsonConverter.h"
#include "framework/JsonWrapper.h"

using namespace TAVO;
using TavoTest::describe;
using TavoTest::expectException;
using TavoTest::kSpillDescription;
using TavoTest::kSpillText;

namespace {

// The temporary string lives until the end of the return statement, so the converter may read it
// while it runs, but the Data must not point into it.
std::unique_ptr<Data> spillData() {
  return std::unique_ptr<Data>(
      StringDataConverter().convert(std::make_unique<std::string>(kSpillText).get()));
}

// Any other exception type leaves this helper and fails the calling test. An action that returns
// gives "nothing thrown", which equals no nullText result, so a missing refusal shows as a
// difference of text.
std::string nullInputText(const std::function<void()>& action) {
  try {
    action();
  } catch (const NullInputException& e) {
    return e.what();
  }
  return "nothing thrown";
}

// The tests compare the whole message: nullText("DataDataConverter") gives "The input to
// 'DataDataConverter' was a null pointer". A new wording in the exception needs the same wording
// here.
std::string nullText(const std::string& name) {
  return "The input to '" + name + "' was a null pointer";
}

// An exception type of the probe's own, so that a change of type on the way out shows.
struct ProbeFailure : std::exception {
  explicit ProbeFailure(int code) : code(code) {}
  const char* what() const noexcept override { return "probe failure"; }
  int code;
};

// Counts its conversions; a negative input fails.
class ProbeConverter : public ConverterBase<int, std::string> {
 public:
  ProbeConverter() : ConverterBase<int, std::string>("ProbeConverter") {}
  // It is mutable because _convert is const and the tests hold their probes as const objects.
  mutable int calls = 0;

 protected:
  std::string* _convert(const int* input) const override {
    // The count rises before the sign is looked at, so a conversion that fails is counted too. The
    // expected total in the ConverterBase test depends on this order.
    ++calls;
    if (*input < 0) throw ProbeFailure(*input);
    return new std::string(std::to_string(*input));
  }
};

// Replaces convert: the call operator must follow it.
class RedirectedConverter : public ProbeConverter {
 public:
  // This neither reads the input nor reaches _convert, so the count stays at 0 when the call
  // operator comes through here.
  std::string* convert(const int*) const override { return new std::string("redirected"); }
};

}  // namespace

TEST(ConverterFactory, CopiesDataIntoAnIndependentRecord) {
  auto original = spillData();
  std::unique_ptr<Data> copy(ConverterFactory().convert<Data, Data>(original.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), original.get());
  // Two records that share one spill would give the same description, so the spill pointers are
  // compared as well.
  EXPECT_NE(copy->GetSpill(), original->GetSpill());
  EXPECT_EQ(describe(*copy), kSpillDescription);
  EXPECT_EQ(describe(*original), kSpillDescription);
  // Once the original is gone, a spill still shared with it would no longer be there for the copy
  // to read.
  original.reset();
  EXPECT_EQ(describe(*copy), kSpillDescription);

  // The same check the other way round: here the copy is destroyed first and the source must still
  // be whole.
  auto second = spillData();
  std::unique_ptr<Data> third(ConverterFactory().convert<Data, Data>(second.get()));
  third.reset();
  EXPECT_EQ(describe(*second), kSpillDescription);
}

TEST(ConverterFactory, ConvertsJsonValuesAndTextToSpills) {
  Json::Value value = JsonWrapper::StringToJson(kSpillText);
  std::unique_ptr<Data> fromValue(ConverterFactory().convert<Json::Value, Data>(&value));
  EXPECT_EQ(describe(*fromValue), kSpillDescription);

  std::string text = kSpillText;
  std::unique_ptr<Data> fromText(ConverterFactory().convert<std::string, Data>(&text));
  EXPECT_EQ(describe(*fromText), kSpillDescription);
  // The input belongs to the caller, and parsing must leave its text as it was.
  EXPECT_EQ(text, kSpillText);
}

TEST(ConverterFactory, NullInputNamesTheConverterOfItsRow) {
  const ConverterFactory factory;
  // A null pointer carries no type, so the template arguments alone choose the converter. The five
  // header, footer and image types share one converter and therefore one name.
  const std::vector<std::pair<std::string, std::function<void()>>> rows = {
      {"PyDictDataConverter", [&] { factory.convert<PyObject, Data>(nullptr); }},
      {"StringDataConverter", [&] { factory.convert<std::string, Data>(nullptr); }},
      {"JsonCppConverter", [&] { factory.convert<Json::Value, Data>(nullptr); }},
      {"DataDataConverter", [&] { factory.convert<Data, Data>(nullptr); }},
      {"DisallowedConverter", [&] { factory.convert<JobHeaderData, Data>(nullptr); }},
      {"DisallowedConverter", [&] { factory.convert<JobFooterData, Data>(nullptr); }},
      {"DisallowedConverter", [&] { factory.convert<RunHeaderData, Data>(nullptr); }},
      {"DisallowedConverter", [&] { factory.convert<RunFooterData, Data>(nullptr); }},
      {"DisallowedConverter", [&] { factory.convert<ImageData, Data>(nullptr); }},
  };
  for (const auto& [name, action] : rows) {
    EXPECT_EQ(nullInputText(action), nullText(name));
  }
}

TEST(ConverterFactory, RefusesHeaderFooterAndImageRecords) {
  const ConverterFactory factory;
  JobHeaderData jobHeader;
  JobFooterData jobFooter;
  RunHeaderData runHeader;
  RunFooterData runFooter;
  ImageData image;
  // The image is set so that the last check can show that a refused record still holds it.
  image.SetImage(new Image());
  const std::vector<std::function<void()>> rows = {
      [&] { factory.convert<JobHeaderData, Data>(&jobHeader); },
      [&] { factory.convert<JobFooterData, Data>(&jobFooter); },
      [&] { factory.convert<RunHeaderData, Data>(&runHeader); },
      [&] { factory.convert<RunFooterData, Data>(&runFooter); },
      [&] { factory.convert<ImageData, Data>(&image); },
  };
  // These inputs are not null, so it is the type of the record that is refused here, with a
  // different message from that of the null check.
  for (const auto& action : rows) {
    expectException(action, "Attempt to make disallowed conversion between types",
                    "DisallowedConverter::convert");
  }
  EXPECT_NE(image.GetImage(), nullptr);
}

TEST(ConverterFactory, PassesConversionErrorsThroughUnchanged) {
  const ConverterFactory factory;
  // The text stops after the colon, so it fails in the parser, before there is a value to convert.
  // The location must still name the parser and not the converter around it.
  std::string notJson = "{\"run_number\": ";
  try {
    factory.convert<std::string, Data>(&notJson);
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetLocation(), "JsonWrapper::StringToJson");
  }
  // This text parses, and fails one stage later because spill_number is a string. The message must
  // name that member.
  Json::Value wrongType = JsonWrapper::StringToJson(
      R"({"run_number": 1, "spill_number": "two", "daq_event_type": "physics_event"})");
  try {
    factory.convert<Json::Value, Data>(&wrongType);
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetLocation(), "JsonCppSpillConverter::_convert");
    EXPECT_NE(e.GetMessage().find("spill_number"), std::string::npos) << e.GetMessage();
  }
}

TEST(Converters, NullInputIsRefusedByConvertAndCallAlike) {
  const PyDictStringConverter dictString;
  const StringJsonConverter stringJson;
  const StringDataConverter stringData;
  const PyDictDataConverter dictData;
  const DataDataConverter dataData;
  const DisallowedConverter<RunFooterData, Data> disallowed;
  // Each converter appears twice, once through convert and once through the call operator, because
  // a null check placed in only one of them would let the other through.
  const std::vector<std::pair<std::string, std::function<void()>>> rows = {
      {"PyDictStringConverter", [&] { dictString.convert(nullptr); }},
      {"PyDictStringConverter", [&] { dictString(nullptr); }},
      {"StringJsonConverter", [&] { stringJson.convert(nullptr); }},
      {"StringJsonConverter", [&] { stringJson(nullptr); }},
      {"StringDataConverter", [&] { stringData.convert(nullptr); }},
      {"StringDataConverter", [&] { stringData(nullptr); }},
      {"PyDictDataConverter", [&] { dictData.convert(nullptr); }},
      {"PyDictDataConverter", [&] { dictData(nullptr); }},
      {"DataDataConverter", [&] { dataData.convert(nullptr); }},
      {"DataDataConverter", [&] { dataData(nullptr); }},
      {"DisallowedConverter", [&] { disallowed.convert(nullptr); }},
      {"DisallowedConverter", [&] { disallowed(nullptr); }},
  };
  for (const auto& [name, action] : rows) {
    EXPECT_EQ(nullInputText(action), nullText(name));
  }
}

TEST(ConverterBase, RefusesNullBeforeConvertingAndPassesFailuresThroughUnchanged) {
  const ProbeConverter probe;
  // The same probe seen through its interface, so one counter serves all four ways of calling it.
  const IConverter<int, std::string>& asInterface = probe;
  const std::vector<std::pair<std::string, std::function<std::string*(const int*)>>> calls = {
      {"convert", [&](const int* in) { return probe.convert(in); }},
      {"call", [&](const int* in) { return probe(in); }},
      {"interface convert", [&](const int* in) { return asInterface.convert(in); }},
      {"interface call", [&](const int* in) { return asInterface(in); }},
  };
  for (const auto& [name, call] : calls) {
    // The probe keeps its count from round to round, so each round measures from its own starting
    // value.
    const int before = probe.calls;
    // A structured binding cannot be captured by its own name in C++17, so the lambda binds it to
    // a new one.
    EXPECT_EQ(nullInputText([&run = call] { run(nullptr); }), nullText("ProbeConverter")) << name;
    EXPECT_EQ(probe.calls, before) << name;

    const int negative = -7;
    try {
      // The unique_ptr frees the string if the call returns one against expectation.
      std::unique_ptr<std::string> unexpected(call(&negative));
      ADD_FAILURE() << name << ": nothing thrown";
    } catch (const ProbeFailure& e) {
      // The code -7 comes back only if the thrown object itself gets out. An exception wrapped in
      // another type would miss this catch and fail the test.
      EXPECT_EQ(e.code, -7) << name;
      EXPECT_STREQ(e.what(), "probe failure") << name;
    }
    const int value = 42;
    const std::unique_ptr<std::string> out(call(&value));
    EXPECT_EQ(*out, "42") << name;
    // The negative input and 42 reach _convert, the null does not: in the first round the count
    // goes from 0 to 2, in the second from 2 to 4.
    EXPECT_EQ(probe.calls, before + 2) << name;
  }

  const RedirectedConverter redirected;
  const int value = 1;
  // The input is valid, so the probe's own conversion would give "1". The text "redirected" shows
  // that the call operator goes through the overridden convert.
  EXPECT_EQ(*std::unique_ptr<std::string>(redirected(&value)), "redirected");
  EXPECT_EQ(redirected.calls, 0);
}

TEST(Converters, EachConversionGivesANewIndependentResult) {
  const StringDataConverter converter;
  const std::string first = kSpillText;
  const std::string second =
      R"({"run_number": 1, "spill_number": 2, "daq_event_type": "start_of_burst"})";
  // One converter makes all three records, with another text between two equal ones, so anything
  // kept from an earlier call would show in a later result.
  std::unique_ptr<Data> a(converter.convert(&first));
  std::unique_ptr<Data> b(converter(&second));
  std::unique_ptr<Data> c(converter.convert(&first));
  EXPECT_EQ(describe(*a), kSpillDescription);
  EXPECT_EQ(describe(*b), "1/2/start_of_burst no events");
  EXPECT_NE(a->GetSpill(), c->GetSpill());
  // The first and third record come from the same string, and freeing one must leave the other
  // readable.
  a.reset();
  EXPECT_EQ(describe(*c), kSpillDescription);
}

TEST(StringJsonConverter, ParsesTextAndPassesParseErrorsThrough) {
  const StringJsonConverter converter;
  const std::string text = R"({"a": [1, 2]})";
  std::unique_ptr<Json::Value> value(converter.convert(&text));
  EXPECT_EQ((*value)["a"][1].asInt(), 2);
  // The array is never closed, so parsing fails. Only the type of the exception is checked here.
  const std::string bad = "[1,";
  EXPECT_THROW(converter.convert(&bad), Exceptions::Exception);
}
