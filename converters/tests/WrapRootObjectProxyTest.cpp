/*
 * Checks who owns a C++ object once Python can see it, by reading reference counts and comparing
 * addresses. The first test follows a record through a wrap that succeeds and another that throws.
 * The second follows TPyReturn, then proxies made directly from an address, including refusals
 * that leave a Python error set.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "PyTestSupport.h"
#include "converters/PyObjectWrapper.h"
#include "framework/python/TPyReturn.h"
#include "framework/python/TPython.h"

using namespace TAVO;
using TavoTest::expectException;
using TavoTest::pyImportFromBuild;

// The module "ROOT" of this build is imported once by the first wrap of the process.
TEST(WrapRootObjectProxy, HandsTheRecordToAProxyOrLeavesItWithTheCaller) {
  pyImportFromBuild();

  auto record = std::make_unique<ImageData>();
  record->SetImage(new Image());
  PyRef proxy(PyObjectWrapper::wrap_root_object_proxy<ImageData>(record.get(), "TAVO::ImageData"));
  ASSERT_TRUE(proxy);
  // Released only once the proxy is known to exist; until then a failed wrap still leaves the
  // record to the unique_ptr.
  ImageData* const owned = record.release();  // the proxy deletes it when it dies
  EXPECT_TRUE(TPython::ObjectProxy_Check(proxy.get()));
  EXPECT_EQ(Py_REFCNT(proxy.get()), 1);
  // The temporary TPyReturn gives up one reference when it dies, so one is added for it first and
  // the count ends at 1 again.
  Py_INCREF(proxy.get());
  EXPECT_EQ(static_cast<void*>(TPyReturn(proxy.get())), owned);
  EXPECT_EQ(Py_REFCNT(proxy.get()), 1);
  const PyRef hasImage(PyObject_CallMethod(proxy.get(), "HasImage", nullptr));
  EXPECT_EQ(hasImage.get(), Py_True);
  const PyRef name(PyObject_CallMethod(proxy.get(), "Class_Name", nullptr));
  EXPECT_STREQ(PyUnicode_AsUTF8(name.get()), "TAVO::ImageData");
  proxy.reset();

  ImageData kept;
  expectException([&] { PyObjectWrapper::wrap_root_object_proxy<ImageData>(&kept, "TAVO::Image"); },
                  "Could not convert TAVO::Image to PyRoot",
                  "PyObjectWrapper::wrap_root_object_proxy<TAVO::Image>");
  // The failure is reported by the C++ exception alone, with no Python error left pending.
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(TPyReturn, GivesBackItsReferenceAndOnlyProxiesHaveAnAddress) {
  Data data;
  PyRef proxy(TPython::ObjectProxy_FromVoidPtr(&data, "TAVO::Data", false));
  ASSERT_TRUE(proxy);
  {
    Py_INCREF(proxy.get());
    const TPyReturn first(proxy.get());
    const TPyReturn copy(first);  // holds a reference of its own
    // One reference each for proxy, first and copy; the end of the block drops the last two.
    EXPECT_EQ(Py_REFCNT(proxy.get()), 3);
    EXPECT_EQ(static_cast<void*>(copy), &data);
  }
  EXPECT_EQ(Py_REFCNT(proxy.get()), 1);

  PyRef number(PyLong_FromLong(123456));
  Py_INCREF(number.get());
  EXPECT_EQ(static_cast<void*>(TPyReturn(number.get())), nullptr);
  EXPECT_EQ(Py_REFCNT(number.get()), 1);
  EXPECT_EQ(static_cast<void*>(TPyReturn()), nullptr);

  // A null proxy always comes with the reason as a Python error.
  for (auto [address, className] : {std::pair<void*, const char*>{&data, "TAVO::Spill"},
                                    {&data, nullptr},
                                    {nullptr, "TAVO::Data"}}) {
    EXPECT_EQ(TPython::ObjectProxy_FromVoidPtr(address, className, false), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError)) << (className ? className : "null");
    // Cleared on every pass, or the next check could match this pass's error.
    PyErr_Clear();
  }
  EXPECT_FALSE(TPython::ObjectProxy_Check(number.get()));
  EXPECT_FALSE(TPython::ObjectProxy_Check(nullptr));
}
