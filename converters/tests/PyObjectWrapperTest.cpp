/*
 * Checks how a Python object is sorted into one of nine result slots by lazy_unwrap, and how
 * unwrap_pyobject turns the accepted forms into a new spill. The slots must be null on entry; a
 * success fills one of them with a copy that the caller owns, and a refusal leaves them as they
 * were. Slots holds the nine pointers, names those that are set, and frees them when a test ends,
 * even after a failed check. Records are shown to Python through proxies that do not own them, so
 * the test's objects must outlive the proxies. Reference counts show that the input is only
 * borrowed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PyTestSupport.h"
#include "converters/PyObjectWrapper.h"
#include "framework/JsonWrapper.h"
#include "framework/python/TPython.h"

using namespace TAVO;
using TavoTest::describe;
using TavoTest::expectException;
using TavoTest::kSpillDescription;
using TavoTest::kSpillText;
using TavoTest::pyEval;
using TavoTest::pyExec;

namespace {

constexpr const char kLazy[] = "PyObjectWrapper::lazy_unwrap";

// The nine result slots of lazy_unwrap, released whatever they hold.
struct Slots {
  PyObject* pyDict = nullptr;
  std::string* jsonText = nullptr;
  Json::Value* jsonValue = nullptr;
  Data* data = nullptr;
  JobHeaderData* jobHeader = nullptr;
  JobFooterData* jobFooter = nullptr;
  RunHeaderData* runHeader = nullptr;
  RunFooterData* runFooter = nullptr;
  ImageData* image = nullptr;

  Slots() = default;
  // Two copies would hold the same pointers and free them twice, so copying is ruled out.
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  ~Slots() {
    // The dict is a Python object and is given back by its reference count, the others by delete.
    // Both accept null, so the slots that were never filled need no test.
    Py_XDECREF(pyDict);
    delete jsonText;
    delete jsonValue;
    delete data;
    delete jobHeader;
    delete jobFooter;
    delete runHeader;
    delete runFooter;
    delete image;
  }

  // The addresses must follow the parameter order of lazy_unwrap. A second call after a success is
  // refused, because a slot is then no longer null.
  void unwrap(PyObject* object) {
    PyObjectWrapper::lazy_unwrap(object, &pyDict, &jsonText, &jsonValue, &data, &jobHeader,
                                 &jobFooter, &runHeader, &runFooter, &image);
  }

  // Which slots are set, by name.
  std::string set() const {
    // The names are joined in the order of the table, so a result of "data" also says that the
    // other eight slots are null, and an empty result that none is set.
    std::string names;
    // The pointers have different types, but only null or not null matters here, so const void* is
    // enough for them all.
    const std::vector<std::pair<const char*, const void*>> all = {
        {"pyDict", pyDict},       {"jsonText", jsonText},   {"jsonValue", jsonValue},
        {"data", data},           {"jobHeader", jobHeader}, {"jobFooter", jobFooter},
        {"runHeader", runHeader}, {"runFooter", runFooter}, {"image", image}};
    for (const auto& [name, slot] : all) {
      if (slot) names += std::string(names.empty() ? "" : " ") + name;
    }
    return names;
  }
};

// A proxy that leaves the record with the test.
PyRef borrowedProxy(void* record, const char* className) {
  // If the proxy owned the record, dropping it would delete an object that is a local variable or
  // belongs to a unique_ptr. The class name must include its namespace.
  PyRef proxy(TPython::ObjectProxy_FromVoidPtr(record, className, false));
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns one, so a
  // failed proxy is reported and still returned.
  EXPECT_TRUE(proxy) << className;
  return proxy;
}

}  // namespace

TEST(LazyUnwrap, RefusesAPresetSlotAndLeavesEverySlotAsItWas) {
  const PyRef dict = pyEval("{'a': 1}");
  Slots slots;
  // This is the eighth slot of nine, so a check of the first few alone would miss it. The dict
  // would be accepted otherwise, which leaves the preset slot as the reason for the refusal.
  slots.runFooter = new RunFooterData();
  RunFooterData* const preset = slots.runFooter;
  expectException([&] { slots.unwrap(dict.get()); }, "return values not initialised to NULL",
                  kLazy);
  EXPECT_EQ(slots.set(), "runFooter");
  // The same pointer shows that the record was neither replaced nor cleared.
  EXPECT_EQ(slots.runFooter, preset);
}

TEST(LazyUnwrap, RefusesANullObject) {
  Slots slots;
  expectException([&] { slots.unwrap(nullptr); }, "py_cpp was NULL", kLazy);
  EXPECT_EQ(slots.set(), "");
}

TEST(LazyUnwrap, TakesStrAndBytesAsJsonTextCutAtTheFirstNul) {
  // The second row keeps {"a": 1} and drops the NUL with all that follows it. The fourth expects
  // two bytes for each accented letter, as UTF-8 has it. The empty str still fills the slot, with
  // an empty string and not with null.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"'{\"a\": 1}'", "{\"a\": 1}"},
      {"'{\"a\": 1}\\x00{\"b\": 2}'", "{\"a\": 1}"},
      {"b'[1]\\x00trailing'", "[1]"},
      {"'\\u00e9t\\u00e9'", "\xc3\xa9t\xc3\xa9"},
      {"''", ""},
  };
  for (const auto& [expression, text] : rows) {
    const PyRef object = pyEval(expression);
    const Py_ssize_t before = Py_REFCNT(object.get());
    Slots slots;
    slots.unwrap(object.get());
    ASSERT_EQ(slots.set(), "jsonText") << expression;
    EXPECT_EQ(*slots.jsonText, text) << expression;
    EXPECT_EQ(Py_REFCNT(object.get()), before) << expression;
  }
}

TEST(LazyUnwrap, CopiesADictOrDictSubclassIntoANewPlainDict) {
  pyExec("class Sub(dict):\n    pass\n");
  for (const char* expression : {"{'a': [1, 2]}", "Sub(a=[1, 2])"}) {
    const PyRef dict = pyEval(expression);
    const Py_ssize_t before = Py_REFCNT(dict.get());
    Slots slots;
    slots.unwrap(dict.get());
    ASSERT_EQ(slots.set(), "pyDict") << expression;
    EXPECT_NE(slots.pyDict, dict.get());
    // PyDict_CheckExact refuses subclasses, so the copy of a Sub has to be a dict proper.
    EXPECT_TRUE(PyDict_CheckExact(slots.pyDict)) << expression;
    // The slot holds the only reference to the copy, and the destructor of Slots gives it back.
    EXPECT_EQ(Py_REFCNT(slots.pyDict), 1);
    EXPECT_EQ(PyObject_RichCompareBool(slots.pyDict, dict.get(), Py_EQ), 1);
    EXPECT_EQ(Py_REFCNT(dict.get()), before) << expression;
  }
}

TEST(LazyUnwrap, CopiesTheValueOfAJsonCppCapsuleOnly) {
  Json::Value value = JsonWrapper::StringToJson(kSpillText);
  // The capsule gets no destructor because the value is a local variable of the test.
  const PyRef capsule(PyCapsule_New(&value, "JsonCpp", nullptr));
  Slots slots;
  slots.unwrap(capsule.get());
  ASSERT_EQ(slots.set(), "jsonValue");
  EXPECT_NE(slots.jsonValue, &value);
  EXPECT_EQ(*slots.jsonValue, value);
  EXPECT_EQ(Py_REFCNT(capsule.get()), 1);

  // This name only adds a letter to the accepted one, so a comparison of the first characters
  // alone would let it through.
  const PyRef otherName(PyCapsule_New(&value, "JsonCppX", nullptr));
  Slots refused;
  expectException([&] { refused.unwrap(otherName.get()); },
                  "Could not parse PyObject as a valid data type", kLazy);
  EXPECT_EQ(refused.set(), "");
}

TEST(LazyUnwrap, RefusesEveryOtherKindOfObject) {
  for (const char* expression :
       {"[1, 2]", "7", "None", "1.5", "bytearray(b'{}')", "('{}',)", "object()"}) {
    const PyRef object = pyEval(expression);
    const Py_ssize_t before = Py_REFCNT(object.get());
    Slots slots;
    expectException([&] { slots.unwrap(object.get()); },
                    "Could not parse PyObject as a valid data type", kLazy);
    EXPECT_EQ(slots.set(), "") << expression;
    EXPECT_EQ(Py_REFCNT(object.get()), before) << expression;
  }
}

TEST(LazyUnwrap, RefusesAStrOrDictWhosePayloadCannotBeRead) {
  // The object is still a dict by type, but a copy made through its own iteration or keys meets a
  // KeyError.
  pyExec(
      "class UnreadableDict(dict):\n"
      "    def __iter__(self):\n        raise KeyError('unreadable')\n"
      "    def keys(self):\n        raise KeyError('unreadable')\n");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"'\\ud800'", "Could not read the str as UTF-8 text"},  // no UTF-8 form
      {"UnreadableDict(a=1)", "Could not copy the dict"},
  };
  for (const auto& [expression, message] : rows) {
    const PyRef object = pyEval(expression);
    ASSERT_TRUE(object) << expression;
    const Py_ssize_t before = Py_REFCNT(object.get());
    Slots slots;
    expectException([&] { slots.unwrap(object.get()); }, message, kLazy);
    // The traceback of the KeyError can hold the frame of the method that raised it, whose self is
    // the dict, so the error is cleared before the counts are compared.
    PyErr_Clear();
    EXPECT_EQ(slots.set(), "") << expression;
    EXPECT_EQ(Py_REFCNT(object.get()), before) << expression;
  }
}

TEST(LazyUnwrap, FillsOnlyTheSlotOfTheProxiedClassWithACopy) {
  Data data;
  JobHeaderData jobHeader;
  JobFooterData jobFooter;
  RunHeaderData runHeader;
  RunFooterData runFooter;
  ImageData image;
  // The number 17 marks this record, so that a copy can be told from a newly made one.
  runFooter.runNumber = 17;
  image.SetImage(new Image());
  const std::vector<std::tuple<void*, const char*, std::string>> rows = {
      {&data, "TAVO::Data", "data"},
      {&jobHeader, "TAVO::JobHeaderData", "jobHeader"},
      {&jobFooter, "TAVO::JobFooterData", "jobFooter"},
      {&runHeader, "TAVO::RunHeaderData", "runHeader"},
      {&runFooter, "TAVO::RunFooterData", "runFooter"},
      {&image, "TAVO::ImageData", "image"},
  };
  for (const auto& [record, className, slot] : rows) {
    const PyRef proxy = borrowedProxy(record, className);
    const Py_ssize_t before = Py_REFCNT(proxy.get());
    Slots slots;
    slots.unwrap(proxy.get());
    // The comparison with a single name also shows that no slot of another class was filled.
    EXPECT_EQ(slots.set(), slot) << className;
    EXPECT_EQ(Py_REFCNT(proxy.get()), before) << className;
    EXPECT_FALSE(PyErr_Occurred());
  }
  Slots slots;
  // The proxy is a temporary that is gone after this statement, so the copy must stand without it.
  slots.unwrap(borrowedProxy(&runFooter, "TAVO::RunFooterData").get());
  ASSERT_NE(slots.runFooter, nullptr);
  EXPECT_NE(slots.runFooter, &runFooter);
  EXPECT_EQ(slots.runFooter->runNumber, 17);
  Slots imageSlots;
  imageSlots.unwrap(borrowedProxy(&image, "TAVO::ImageData").get());
  ASSERT_NE(imageSlots.image, nullptr);
  EXPECT_NE(imageSlots.image->GetImage(), nullptr);
  // The copied record needs an image of its own, or two records would hold the same one.
  EXPECT_NE(imageSlots.image->GetImage(), image.GetImage());
}

TEST(UnwrapPyobject, ConvertsEachAcceptedFormIntoANewSpill) {
  // The raw string keeps any backslashes of the spill text as they are, so that json.loads sees
  // them.
  pyExec(std::string("import json\nspill_text = r'''") + kSpillText + "'''\n");
  Json::Value value = JsonWrapper::StringToJson(kSpillText);
  // The record behind the proxy is itself made from a str, so that form has to work before the
  // loop begins. It is declared before the inputs and therefore outlives the proxy, as the value
  // above outlives the capsule.
  std::unique_ptr<Data> proxied(PyObjectWrapper::unwrap_pyobject(pyEval("spill_text").get()));
  std::vector<PyRef> inputs;
  inputs.push_back(pyEval("json.loads(spill_text)"));
  inputs.push_back(pyEval("spill_text"));
  inputs.push_back(pyEval("spill_text.encode()"));
  inputs.push_back(PyRef(PyCapsule_New(&value, "JsonCpp", nullptr)));
  inputs.push_back(borrowedProxy(proxied.get(), "TAVO::Data"));
  for (const PyRef& input : inputs) {
    const Py_ssize_t before = Py_REFCNT(input.get());
    std::unique_ptr<Data> data(PyObjectWrapper::unwrap_pyobject(input.get()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(describe(*data), kSpillDescription) << Py_TYPE(input.get())->tp_name;
    // This matters for the proxy: if its own record came back, two unique_ptr objects would delete
    // it.
    EXPECT_NE(data.get(), proxied.get());
    EXPECT_EQ(Py_REFCNT(input.get()), before);
  }
  // The five results have been destroyed by now, and the record behind the proxy must still be
  // whole.
  EXPECT_EQ(describe(*proxied), kSpillDescription);
}

TEST(UnwrapPyobject, RefusesRecordsThatAreNoSpill) {
  JobHeaderData jobHeader;
  RunFooterData runFooter;
  ImageData image;
  // Sorting these records into slots succeeds, and the refusal comes from the conversion after it,
  // which is why the expected location is not lazy_unwrap.
  for (const auto& [record, className] :
       std::vector<std::pair<void*, const char*>>{{&jobHeader, "TAVO::JobHeaderData"},
                                                  {&runFooter, "TAVO::RunFooterData"},
                                                  {&image, "TAVO::ImageData"}}) {
    const PyRef proxy = borrowedProxy(record, className);
    expectException([&] { PyObjectWrapper::unwrap_pyobject(proxy.get()); },
                    "Attempt to make disallowed conversion between types",
                    "DisallowedConverter::convert");
  }
}

TEST(UnwrapPyobject, PassesErrorsOfLazyUnwrapAndOfTheConversionsThrough) {
  expectException([] { PyObjectWrapper::unwrap_pyobject(nullptr); }, "py_cpp was NULL", kLazy);
  const PyRef list = pyEval("[]");
  expectException([&] { PyObjectWrapper::unwrap_pyobject(list.get()); },
                  "Could not parse PyObject as a valid data type", kLazy);
  // The str is valid JSON, so sorting and parsing succeed. It has no daq_event_type, and the error
  // comes from the conversion of the value to a spill.
  const PyRef text = pyEval("'{\"run_number\": 1, \"spill_number\": 2}'");
  try {
    PyObjectWrapper::unwrap_pyobject(text.get());
    ADD_FAILURE() << "no exception";
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetLocation(), "JsonCppSpillConverter::_convert");
  }
}
