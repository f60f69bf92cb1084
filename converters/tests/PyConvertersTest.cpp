/*
 * Checks the conversion of a Python dict to text by json.dumps, and from that text to a Data
 * record, with the points at which it can fail. Reference counts taken before and after a call
 * show that the converter neither keeps nor drops a reference to its input. Several failures leave
 * the Python error set, so the tests clear it before they run more Python code. Changes to the
 * json module last beyond the call that makes them, so a test that replaces something puts it
 * back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PyTestSupport.h"
#include "converters/PyDictDataConverter.h"
#include "converters/PyDictStringConverter.h"
#include "converters/StringDataConverter.h"

using namespace TAVO;
using TavoTest::describe;
using TavoTest::expectException;
using TavoTest::kSpillDescription;
using TavoTest::pyDefineSpill;
using TavoTest::pyEval;
using TavoTest::pyExec;

namespace {

constexpr const char kDictLocation[] = "PyDictStringConverter::_convert";

// An empty PyRef reaches the converter as a null pointer and is refused by an exception, so the
// result is not read in that case.
std::string dumpsOf(const PyRef& object) {
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(object.get()));
  return *text;
}

}  // namespace

TEST(PyDictStringConverter, RefusesAnythingButADict) {
  // The str and bytes hold the JSON text of a dict and the tuple holds its pairs, but the type of
  // the object decides, so they are refused like the number.
  for (const char* expression : {"[1, 2]", "'{}'", "b'{}'", "7", "None", "(('a', 1),)"}) {
    const PyRef object = pyEval(expression);
    ASSERT_TRUE(object);
    const Py_ssize_t before = Py_REFCNT(object.get());
    expectException([&] { PyDictStringConverter().convert(object.get()); }, "PyDict was NULL",
                    kDictLocation);
    EXPECT_EQ(Py_REFCNT(object.get()), before) << expression;
  }
}

TEST(PyDictStringConverter, SerialisesDictsAndDictSubclassesWithDefaultDumps) {
  EXPECT_EQ(dumpsOf(pyEval("{}")), "{}");
  pyExec("class SpillDict(dict):\n    pass\n");
  const PyRef subclass = pyEval("SpillDict(run_number=3, name='\\u00e9\\x00x')");
  EXPECT_EQ(dumpsOf(subclass), R"({"run_number": 3, "name": "\u00e9\u0000x"})");
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PyDictStringConverter, UnserialisableValuesFailWithThePythonErrorLeftSet) {
  // A set, a bare object and a tuple used as a key are things for which json.dumps raises
  // TypeError.
  for (const char* expression : {"{'a': {1, 2}}", "{'a': object()}", "{(1, 2): 3}"}) {
    const PyRef dict = pyEval(expression);
    ASSERT_TRUE(dict);
    const Py_ssize_t before = Py_REFCNT(dict.get());
    expectException([&] { PyDictStringConverter().convert(dict.get()); },
                    "Failed to extract string from dumps output", kDictLocation);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError)) << expression;
    // The pending error can keep frames of json.dumps alive through its traceback, and with them
    // references to the dict, so the count is compared only after this.
    PyErr_Clear();
    EXPECT_EQ(Py_REFCNT(dict.get()), before) << expression;
  }
}

TEST(PyDictStringConverter, ReportsAMissingJsonModuleOrDumpsFunction) {
  const PyRef dict = pyEval("{'a': 1}");
  // A None entry in sys.modules makes the import of that name fail. The real module is saved
  // first, as the entry was its place in the table.
  pyExec("import sys, json\nsaved_json = sys.modules['json']\nsys.modules['json'] = None\n");
  expectException([&] { PyDictStringConverter().convert(dict.get()); }, "Failed to import json",
                  kDictLocation);
  PyErr_Clear();
  pyExec(
      "sys.modules['json'] = saved_json\nsaved_dumps = json.dumps\njson.dumps = 'not callable'\n");
  expectException([&] { PyDictStringConverter().convert(dict.get()); },
                  "Failed to get dumps function", kDictLocation);
  // A dumps that is absent ends in the same message as one that is there but cannot be called.
  pyExec("del json.dumps\n");
  expectException([&] { PyDictStringConverter().convert(dict.get()); },
                  "Failed to get dumps function", kDictLocation);
  PyErr_Clear();
  // This dumps runs without an error, but its result, 42, is not a string.
  pyExec("json.dumps = lambda d: 42\n");
  expectException([&] { PyDictStringConverter().convert(dict.get()); },
                  "Failed to extract string from dumps output", kDictLocation);
  PyErr_Clear();
  // The last check shows that dumps is looked up afresh, so the converter works again once the
  // function is back.
  pyExec("json.dumps = saved_dumps\n");
  EXPECT_EQ(dumpsOf(dict), R"({"a": 1})");
}

TEST(PyDictDataConverter, GivesTheSameSpillAsTheDumpsTextOfTheDict) {
  pyDefineSpill();
  const PyRef dict = pyEval("spill");
  // The round trip makes a deep copy before the conversion, so the comparison at the end also
  // shows a change inside a nested list or dict.
  const PyRef copy = pyEval("json.loads(json.dumps(spill))");
  const Py_ssize_t before = Py_REFCNT(dict.get());

  std::unique_ptr<Data> fromDict(PyDictDataConverter().convert(dict.get()));
  const std::string text = dumpsOf(dict);
  std::unique_ptr<Data> fromText(StringDataConverter().convert(&text));
  EXPECT_EQ(describe(*fromDict), kSpillDescription);
  EXPECT_EQ(describe(*fromText), describe(*fromDict));
  EXPECT_EQ(Py_REFCNT(dict.get()), before);
  EXPECT_EQ(PyObject_RichCompareBool(dict.get(), copy.get(), Py_EQ), 1);
}

TEST(PyDictDataConverter, PassesFailuresOfEachStageThrough) {
  // The set fails in the first stage, json.dumps. The second dict below passes that stage and the
  // parser, and fails only when the number 3 is read as daq_event_type.
  const PyRef unserialisable = pyEval("{'run_number': {1}}");
  expectException([&] { PyDictDataConverter().convert(unserialisable.get()); },
                  "Failed to extract string from dumps output", kDictLocation);
  PyErr_Clear();
  const PyRef wrongType = pyEval("{'run_number': 1, 'spill_number': 2, 'daq_event_type': 3}");
  try {
    PyDictDataConverter().convert(wrongType.get());
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetLocation(), "JsonCppSpillConverter::_convert");
    EXPECT_NE(e.GetMessage().find("daq_event_type"), std::string::npos) << e.GetMessage();
  }
}
