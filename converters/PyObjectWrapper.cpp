#include "converters/PyObjectWrapper.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "converters/ConverterFactory.h"

namespace TAVO {

namespace {

constexpr const char kLazyUnwrap[] = "PyObjectWrapper::lazy_unwrap";

[[noreturn]] void failLazy(const std::string& message) {
  throw Exceptions::Exception(Exceptions::recoverable, message, kLazyUnwrap);
}

// Tries one record class on a proxy. A failed attempt only means "not this class": its
// exception is dropped, and so is any Python error it left, so that the next attempt
// starts with a clean interpreter state.
template <typename T>
bool tryProxyClass(PyObject* py_cpp, T** slot, const char* className) {
  try {
    PyObjectWrapper::unwrap_root_object_proxy<T>(py_cpp, slot, className);
  } catch (const Exceptions::Exception&) {
    PyErr_Clear();
  }
  return *slot != nullptr;
}

template <typename IN>
Data* convertAndRelease(std::unique_ptr<IN> input) {
  return ConverterFactory().convert<IN, Data>(input.get());
}

}  // namespace

void PyObjectWrapper::lazy_unwrap(PyObject* py_cpp, PyObject** pyDict, std::string** jsonText,
                                  Json::Value** jsonValue, Data** data, JobHeaderData** jobHeader,
                                  JobFooterData** jobFooter, RunHeaderData** runHeader,
                                  RunFooterData** runFooter, ImageData** image) {
  if (*pyDict || *jsonText || *jsonValue || *data || *jobHeader || *jobFooter || *runHeader ||
      *runFooter || *image) {
    failLazy("return values not initialised to NULL");
  }
  if (!py_cpp) failLazy("py_cpp was NULL");

  if (TPython::ObjectProxy_Check(py_cpp)) {
    if (tryProxyClass(py_cpp, data, "TAVO::Data")) return;
    if (tryProxyClass(py_cpp, jobHeader, "TAVO::JobHeaderData")) return;
    if (tryProxyClass(py_cpp, jobFooter, "TAVO::JobFooterData")) return;
    if (tryProxyClass(py_cpp, runHeader, "TAVO::RunHeaderData")) return;
    if (tryProxyClass(py_cpp, runFooter, "TAVO::RunFooterData")) return;
    tryProxyClass(py_cpp, image, "TAVO::ImageData");
    return;
  }

  if (PyCapsule_IsValid(py_cpp, "JsonCpp")) {
    const auto* value = static_cast<const Json::Value*>(PyCapsule_GetPointer(py_cpp, "JsonCpp"));
    if (!value) failLazy("Could not parse JsonCpp capsule to Json::Value");
    *jsonValue = new Json::Value(*value);
    return;
  }

  if (PyUnicode_Check(py_cpp)) {
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_AsUTF8AndSize(py_cpp, &size);
    // A str that has no UTF-8 form (a lone surrogate) is no JSON text.
    if (!chars) failLazy("Could not read the str as UTF-8 text");
    *jsonText = new std::string(chars, strnlen(chars, static_cast<std::size_t>(size)));
    return;
  }

  if (PyBytes_Check(py_cpp)) {
    const char* chars = PyBytes_AS_STRING(py_cpp);
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(py_cpp));
    *jsonText = new std::string(chars, strnlen(chars, size));
    return;
  }

  if (PyDict_Check(py_cpp)) {
    PyObject* copy = PyDict_Copy(py_cpp);
    // Only a dict subclass whose iteration fails gets here.
    if (!copy) failLazy("Could not copy the dict");
    *pyDict = copy;
    return;
  }

  failLazy("Could not parse PyObject as a valid data type");
}

Data* PyObjectWrapper::unwrap_pyobject(PyObject* py_cpp) {
  PyObject* pyDict = nullptr;
  std::string* jsonText = nullptr;
  Json::Value* jsonValue = nullptr;
  Data* data = nullptr;
  JobHeaderData* jobHeader = nullptr;
  JobFooterData* jobFooter = nullptr;
  RunHeaderData* runHeader = nullptr;
  RunFooterData* runFooter = nullptr;
  ImageData* image = nullptr;
  lazy_unwrap(py_cpp, &pyDict, &jsonText, &jsonValue, &data, &jobHeader, &jobFooter, &runHeader,
              &runFooter, &image);

  // Owned from here on, so that whatever came back is released on every path.
  const PyRef dictCopy(pyDict);
  std::unique_ptr<std::string> text(jsonText);
  std::unique_ptr<Json::Value> value(jsonValue);
  std::unique_ptr<Data> dataCopy(data);
  std::unique_ptr<JobHeaderData> jobHeaderCopy(jobHeader);
  std::unique_ptr<JobFooterData> jobFooterCopy(jobFooter);
  std::unique_ptr<RunHeaderData> runHeaderCopy(runHeader);
  std::unique_ptr<RunFooterData> runFooterCopy(runFooter);
  std::unique_ptr<ImageData> imageCopy(image);

  const ConverterFactory factory;
  if (dictCopy) return factory.convert<PyObject, Data>(dictCopy.get());
  if (text) return convertAndRelease(std::move(text));
  if (value) return convertAndRelease(std::move(value));
  if (dataCopy) return convertAndRelease(std::move(dataCopy));
  if (jobHeaderCopy) return convertAndRelease(std::move(jobHeaderCopy));
  if (jobFooterCopy) return convertAndRelease(std::move(jobFooterCopy));
  if (runHeaderCopy) return convertAndRelease(std::move(runHeaderCopy));
  if (runFooterCopy) return convertAndRelease(std::move(runFooterCopy));
  if (imageCopy) return convertAndRelease(std::move(imageCopy));
  throw Exceptions::Exception(Exceptions::recoverable, "Failed to do the lazy conversion",
                              "PyObjectWrapper::unwrap_pyobject");
}

PyObject* PyObjectWrapper::import_root_once() {
  // The interpreter lock guards the state for the threads that hold it; `mutex` for the
  // threads that wait, without it, for the import to end. No lock is held across the
  // import: it runs Python code, which lets other threads run.
  enum class Import { notTried, running, done };
  static Import state = Import::notTried;
  static PyObject* root_module = nullptr;
  static unsigned long importer = 0;
  static std::mutex mutex;
  static std::condition_variable ended;

  for (;;) {
    if (state == Import::done) return root_module;
    if (state == Import::notTried) break;
    // The import itself asking for its own result cannot wait for it.
    if (importer == PyThread_get_thread_ident()) return nullptr;
    Py_BEGIN_ALLOW_THREADS {
      std::unique_lock<std::mutex> lock(mutex);
      ended.wait(lock, [] { return state != Import::running; });
    }
    Py_END_ALLOW_THREADS
    // An interrupted import leaves the state at notTried: this thread tries in its turn.
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    state = Import::running;
    importer = PyThread_get_thread_ident();
  }
  PyObject* const module = PyImport_ImportModule("ROOT");
  // Ctrl-C (or sys.exit) while the import runs stops it; it is no verdict on the module.
  const bool stopped = !module && !PyErr_ExceptionMatches(PyExc_Exception);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    state = stopped ? Import::notTried : Import::done;
    root_module = module;
    importer = 0;
  }
  ended.notify_all();
  if (stopped) throw PythonErrorPending();
  if (!module) PyErr_Clear();  // the failure is reported as this module's own error
  return module;
}

}  // namespace TAVO
