// The Python entry of the reduce base and the Python reducer type, driven with a probe
// reducer whose failures the tests choose, so that every mapping of a native failure to a
// Python error can be reached.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "PyTestSupport.h"
#include "api/PyWrapReduceBase.h"
#include "api/ReduceBase.h"
#include "api/UnhandledException.h"

using namespace TAVO;
using TavoTest::describe;
using TavoTest::kSpillDescription;
using TavoTest::pyDefineSpill;
using TavoTest::pyEval;
using TavoTest::pyExec;
using TavoTest::pyImportFromBuild;

namespace {

// Ways for the probe to fail: exception throws a type derived from std::exception, foreign throws
// an int, and disconnect returns normally but leaves no output record.
enum class Failure { none, exception, foreign, disconnect };

// What the next probe call does; set by each test.
Failure gNextFailure = Failure::none;

// Counts the calls of _process and describes the record before failing as asked, so a test can
// tell a refused conversion (count unchanged) from a failure in the reducer. _birth picks its
// failure from the datacards text, _death and _process from gNextFailure.
class ProbeReducer : public ReduceBase<Data, ImageData> {
 public:
  // The output gets an image so that the copy test can tell a deep copy from one that shares the
  // pointer.
  ProbeReducer() : ReduceBase<Data, ImageData>("ProbeReducer") { _output->SetImage(new Image()); }

  void _birth(const std::string& datacards) override {
    if (datacards == "foreign") throw 7;
    if (datacards == "fail") throw std::runtime_error("birth refused");
  }
  void _death() override {
    if (gNextFailure == Failure::foreign) throw 7;
    if (gNextFailure == Failure::exception) throw std::runtime_error("death refused");
  }
  void _process(Data* data) override {
    ++calls;
    seen = data ? describe(*data) : "null";
    switch (gNextFailure) {
      case Failure::exception:
        throw Exceptions::Exception(Exceptions::recoverable, "probe failed", "Probe::_process");
      case Failure::foreign:
        throw 7;
      case Failure::disconnect:
        // The pointer must be nulled along with the delete, because the base destructor deletes
        // _output while it is set and owned.
        delete _output;
        _output = nullptr;
        break;
      case Failure::none:
        break;
    }
  }
  const ImageData* output() const { return _output; }

  int calls = 0;
  std::string seen;
};

using ProbeType = PyWrapReduceBase<ProbeReducer>;

// gNextFailure is global, so it is reset on both sides of each test; a failure chosen by one test
// then cannot reach the next.
class PyReduceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNextFailure = Failure::none;
    pyImportFromBuild();
    pyDefineSpill();
  }
  void TearDown() override { gNextFailure = Failure::none; }

  // The Python error now set, as "Type: text"; clears it.
  static std::string takeError() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // PyErr_Fetch clears the error and hands over its references, which these PyRefs give back on
    // return.
    const PyRef t(type), v(value), tb(traceback);
    if (!t) return "no error";
    const PyRef text(PyObject_Str(v.get()));
    return std::string(reinterpret_cast<PyTypeObject*>(t.get())->tp_name) + ": " +
           PyUnicode_AsUTF8(text.get());
  }
};

}  // namespace

TEST_F(PyReduceTest, ProcessPyobjRunsTheReducerOnItsOwnRecordAndReturnsACopy) {
  ProbeReducer reducer;
  const PyRef spill = pyEval("spill");
  const Py_ssize_t before = Py_REFCNT(spill.get());
  const PyRef first(reducer.process_pyobj(spill.get()));
  const PyRef second(reducer.process_pyobj(spill.get()));
  ASSERT_TRUE(first && second) << takeError();
  EXPECT_EQ(reducer.calls, 2);
  EXPECT_EQ(reducer.seen, kSpillDescription);
  // An unchanged count shows that neither run kept a reference to the caller's spill.
  EXPECT_EQ(Py_REFCNT(spill.get()), before);

  // TPyReturn takes over the reference it is given, so it gets an extra one and the proxy stays
  // alive in first. The conversion to a pointer yields the address of the C++ record behind the
  // proxy.
  void* const copy = TPyReturn(PyRef::borrow(first.get()).release());
  EXPECT_NE(copy, nullptr);
  EXPECT_NE(copy, reducer.output());
  // Each run hands out a record of its own, so a later run does not overwrite an earlier result.
  EXPECT_NE(copy, static_cast<void*>(TPyReturn(PyRef::borrow(second.get()).release())));
  EXPECT_NE(static_cast<ImageData*>(copy)->GetImage(), reducer.output()->GetImage());
}

TEST_F(PyReduceTest, ProcessPyobjTurnsStdExceptionsIntoRuntimeErrors) {
  ProbeReducer reducer;
  // A list is no valid input, so the conversion throws before _process is reached and the call
  // count stays 0.
  const PyRef list = pyEval("[1]");
  EXPECT_EQ(reducer.process_pyobj(list.get()), nullptr);
  EXPECT_EQ(takeError(),
            "RuntimeError: Could not parse PyObject as a valid data type at "
            "PyObjectWrapper::lazy_unwrap");
  EXPECT_EQ(reducer.calls, 0);

  gNextFailure = Failure::exception;
  const PyRef spill = pyEval("spill");
  EXPECT_EQ(reducer.process_pyobj(spill.get()), nullptr);
  EXPECT_EQ(takeError(), "RuntimeError: probe failed at Probe::_process");

  gNextFailure = Failure::none;
  const PyRef ok(reducer.process_pyobj(spill.get()));
  EXPECT_TRUE(ok) << takeError();
  // The failed run and the good one make two calls; a failure leaves the reducer usable.
  EXPECT_EQ(reducer.calls, 2);
}

// _process returns normally here; the error comes from the null check that process_pyobj makes
// before copying the output.
TEST_F(PyReduceTest, ProcessPyobjRefusesToCopyADisconnectedOutput) {
  ProbeReducer reducer;
  gNextFailure = Failure::disconnect;
  const PyRef spill = pyEval("spill");
  EXPECT_EQ(reducer.process_pyobj(spill.get()), nullptr);
  EXPECT_EQ(takeError(), "RuntimeError: The output is disconnected. at ReduceBase::process_pyobj");
}

// Called directly, process_pyobj lets this exception out to its C++ caller; turning it into a
// Python error is the work of the wrapper type.
TEST_F(PyReduceTest, ProcessPyobjReplacesAForeignExceptionByUnhandledException) {
  ProbeReducer reducer;
  gNextFailure = Failure::foreign;
  const PyRef spill = pyEval("spill");
  try {
    reducer.process_pyobj(spill.get());
    FAIL() << "nothing thrown";
  } catch (const UnhandledException& e) {
    EXPECT_STREQ(e.what(),
                 "An unhandled exception was thrown by 'ProbeReducer' which was not of "
                 "type 'Exception' or deriving from 'std::exception'");
  }
}

TEST_F(PyReduceTest, TypeMapsEveryNativeFailureToAPythonError) {
  const PyRef module(
      ProbeType::PyWrapReduceBaseModInit("ProbeReducer", "", "Custom birth doc", "", ""));
  ASSERT_TRUE(module) << takeError();
  // The dictionary adds a reference of its own, so module still gives back the one it owns.
  PyDict_SetItemString(TavoTest::testNamespace(), "probe_module", module.get());
  pyExec("Probe = probe_module.ProbeReducer\nr = Probe()\n");
  // The std::string copies the characters before the temporary PyRef lets go of the Python object
  // that holds them.
  EXPECT_EQ(std::string(PyUnicode_AsUTF8(pyEval("Probe.birth.__doc__").get())), "Custom birth doc");
  EXPECT_EQ(std::string(PyUnicode_AsUTF8(pyEval("repr(Probe)").get())),
            "<class '_ProbeReducer.ProbeReducer'>");

  // A failed expression gives null with the Python error set; takeError both reads and clears it,
  // so the next call starts with none pending.
  const auto call = [](const char* expression) {
    const PyRef result(PyRun_String(expression, Py_eval_input, TavoTest::testNamespace(),
                                    TavoTest::testNamespace()));
    return result ? std::string("ok") : takeError();
  };
  EXPECT_EQ(call("r.birth('fail')"), "ValueError: birth refused");
  EXPECT_EQ(call("r.birth('foreign')"), "SystemError: Caught an unknown error during birth");
  EXPECT_EQ(call("r.birth('fine')"), "ok");
  gNextFailure = Failure::foreign;
  EXPECT_EQ(call("r.death()"), "SystemError: Caught an unknown error during birth");
  // The same thrown int gives a SystemError from birth and death but a RuntimeError here:
  // process_pyobj has already replaced it by UnhandledException, which the wrapper handles as a
  // std::exception.
  EXPECT_EQ(call("r.process(spill)"),
            "RuntimeError: An unhandled exception was thrown by 'ProbeReducer' which was not of "
            "type 'Exception' or deriving from 'std::exception'");
  gNextFailure = Failure::exception;
  EXPECT_EQ(call("r.process(spill)"), "RuntimeError: probe failed at Probe::_process");
  EXPECT_EQ(call("r.death()"), "ValueError: death refused");
  gNextFailure = Failure::none;
  EXPECT_EQ(call("r.process(spill)"), "ok");
  EXPECT_EQ(call("r.death()"), "ok");
  // Drops the namespace's reference to the instance, so that its deallocator deletes the probe
  // now, while the test is still running.
  pyExec("del r\n");
}
