/*
 * Exposes native records to Python as proxy objects and builds the ROOT module that makes them. A
 * proxy holds an address, a pointer to a static class descriptor and an ownership flag. Methods
 * that need a certain record compare the descriptor before casting the address, so a call on the
 * wrong record raises TypeError. The makers create a record and pass it to NewObjectProxy, which
 * takes ownership only on success. JSON text is parsed and then converted, and standard exceptions
 * from those steps become RuntimeError.
 */
#include "framework/python/ObjectProxy.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <json/value.h>

#include "base/PyRef.h"
#include "framework/Data.h"
#include "framework/ImageData.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"
#include "framework/RunRecords.h"

namespace TAVO {
namespace PyRoot {

namespace {

template <typename T>
void* makeRecord() {
  return new T();
}

// The pointer must refer to a T made with new: the cast is unchecked, and it decides which
// destructor runs.
template <typename T>
void destroyRecord(void* record) {
  delete static_cast<T*>(record);
}

// The native name of each record class a proxy can stand for.
template <typename T>
constexpr const char* kRecordName = nullptr;
// A class listed in kRecordClasses needs its own specialisation, because the null default would
// reach strcmp in FindRecordClass.
template <>
constexpr const char* kRecordName<Data> = "TAVO::Data";
template <>
constexpr const char* kRecordName<JobHeaderData> = "TAVO::JobHeaderData";
template <>
constexpr const char* kRecordName<JobFooterData> = "TAVO::JobFooterData";
template <>
constexpr const char* kRecordName<RunHeaderData> = "TAVO::RunHeaderData";
template <>
constexpr const char* kRecordName<RunFooterData> = "TAVO::RunFooterData";
template <>
constexpr const char* kRecordName<ImageData> = "TAVO::ImageData";

// One record class per type; proxies compare these by address.
template <typename T>
constexpr RecordClass kRecordClass{kRecordName<T>, &makeRecord<T>, &destroyRecord<T>};

const RecordClass* const kRecordClasses[] = {
    &kRecordClass<Data>,          &kRecordClass<JobHeaderData>, &kRecordClass<JobFooterData>,
    &kRecordClass<RunHeaderData>, &kRecordClass<RunFooterData>, &kRecordClass<ImageData>,
};

// The name a capsule of a Json::Value is known by; it must outlive every such capsule.
constexpr const char kJsonCppCapsuleName[] = "JsonCpp";

// Does no check of its own, so the object must already be known to be a proxy.
ObjectProxy* asProxy(PyObject* self) {
  return reinterpret_cast<ObjectProxy*>(self);
}

const char* classNameOf(PyObject* self) {
  // A proxy made from Python by calling the type has no class, which gives the empty string.
  const RecordClass* cls = asProxy(self)->recordClass;
  return cls ? cls->name : "";
}

// The record behind `self` when it is a T; otherwise a TypeError naming `method` and null.
template <typename T>
T* recordOf(PyObject* self, const char* method) {
  const RecordClass& wanted = kRecordClass<T>;
  ObjectProxy* proxy = asProxy(self);
  // A proxy of the right class with a null address is refused too, so callers need no further
  // check on the returned pointer.
  if (proxy->recordClass != &wanted || !proxy->address) {
    PyErr_Format(PyExc_TypeError, "%s needs a proxy of %s, not of '%s'", method, wanted.name,
                 classNameOf(self));
    return nullptr;
  }
  return static_cast<T*>(proxy->address);
}

bool readUtf8(PyObject* text, const char* what, std::string* out) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "%s takes a str, not %.200s", what, Py_TYPE(text)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  // The buffer belongs to the str, so it is copied out, and the explicit size keeps embedded NUL
  // characters. Text with no UTF-8 form, such as a lone surrogate, fails with Python's error
  // already set.
  const char* chars = PyUnicode_AsUTF8AndSize(text, &size);
  if (!chars) return false;
  out->assign(chars, static_cast<std::size_t>(size));
  return true;
}

// --- proxy methods ---------------------------------------------------------------------

PyObject* proxyClassName(PyObject* self, PyObject*) {
  return PyUnicode_FromString(classNameOf(self));
}

PyObject* proxyFromJson(PyObject* self, PyObject* text) {
  Data* data = recordOf<Data>(self, "FromJson");
  if (!data) return nullptr;
  std::string json;
  if (!readUtf8(text, "FromJson", &json)) return nullptr;
  try {
    // The target is assigned only after parsing and conversion have both succeeded, so bad JSON
    // leaves the record with its earlier content.
    const Json::Value value = JsonWrapper::StringToJson(json);
    const std::unique_ptr<Data> converted(JsonCppSpillConverter().convert(&value));
    *data = *converted;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Takes the reference by value and drops it on return, as PyDict_SetItemString adds its own. A
// null value means that creating it failed with an exception set, so callers need just one test.
bool setItem(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyObject* proxySummary(PyObject* self, PyObject*) {
  const Data* data = recordOf<Data>(self, "Summary");
  if (!data) return nullptr;
  const Spill* spill = data->GetSpill();
  if (!spill) Py_RETURN_NONE;
  PyRef summary(PyDict_New());
  if (!summary) return nullptr;
  const std::string type = spill->GetDaqEventType();
  const ReconEventPArray* events = spill->GetReconEvents();
  // Null entries count too: [null, {}] gives 2, an empty list 0, and a missing list None.
  PyRef count = events ? PyRef(PyLong_FromSize_t(events->size())) : PyRef::borrow(Py_None);
  // The || chain stops at the first failure, and the partly filled dict is then released by its
  // PyRef. Bytes in the event type that are not valid UTF-8 are replaced rather than raising an
  // error.
  if (!setItem(summary.get(), "run_number", PyRef(PyLong_FromLong(spill->GetRunNumber()))) ||
      !setItem(summary.get(), "spill_number", PyRef(PyLong_FromLong(spill->GetSpillNumber()))) ||
      !setItem(summary.get(), "daq_event_type",
               PyRef(PyUnicode_DecodeUTF8(type.data(), static_cast<Py_ssize_t>(type.size()),
                                          "replace"))) ||
      !setItem(summary.get(), "recon_event_count", std::move(count))) {
    return nullptr;
  }
  return summary.release();
}

PyObject* proxyHasImage(PyObject* self, PyObject*) {
  const ImageData* image = recordOf<ImageData>(self, "HasImage");
  if (!image) return nullptr;
  return PyBool_FromLong(image->GetImage() != nullptr);
}

PyObject* proxyRepr(PyObject* self) {
  const ObjectProxy* proxy = asProxy(self);
  if (!proxy->recordClass) return PyUnicode_FromFormat("<ROOT.ObjectProxy of nothing>");
  return PyUnicode_FromFormat("<ROOT.ObjectProxy of %s at %p>", proxy->recordClass->name,
                              proxy->address);
}

void proxyDealloc(PyObject* self) {
  ObjectProxy* proxy = asProxy(self);
  // A borrowed record, or a proxy that never got one, is left alone. The descriptor supplies the
  // typed delete that a void pointer cannot.
  if (proxy->owns && proxy->address && proxy->recordClass) {
    proxy->recordClass->destroy(proxy->address);
  }
  proxy->address = nullptr;
  // A Python subclass frees through its own allocator; its type reference is given back
  // by the subclass's deallocator, not here.
  Py_TYPE(self)->tp_free(self);
}

PyMethodDef kProxyMethods[] = {
    {"Class_Name", &proxyClassName, METH_NOARGS, "The native class of the record."},
    {"FromJson", &proxyFromJson, METH_O,
     "Fills a TAVO::Data record from the JSON text of one spill document."},
    {"Summary", &proxySummary, METH_NOARGS,
     "A TAVO::Data record's run and spill number, DAQ event type and number of\n"
     "reconstructed events (None without a list), or None when it holds no spill."},
    {"HasImage", &proxyHasImage, METH_NOARGS, "Whether a TAVO::ImageData record holds an Image."},
    {nullptr, nullptr, 0, nullptr}};

// Fields are assigned by name and the others stay zero; PyType_Ready later inherits what it can
// from the base type.
PyTypeObject makeProxyType() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};  // the rest is set below or zero
#pragma GCC diagnostic pop
  type.tp_name = "ROOT.ObjectProxy";
  type.tp_basicsize = sizeof(ObjectProxy);
  type.tp_dealloc = &proxyDealloc;
  type.tp_repr = &proxyRepr;
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type.tp_doc = "Proxy of a native TAVO record.";
  type.tp_methods = kProxyMethods;
  // Lets Python code call the type directly. The memory comes zeroed, so such a proxy has no
  // class, address or ownership, and the record methods refuse it with TypeError.
  type.tp_new = &PyType_GenericNew;
  return type;
}

// Not ready for use until ObjectProxyType has run PyType_Ready on it.
PyTypeObject gObjectProxyType = makeProxyType();

// --- module functions ------------------------------------------------------------------

template <typename T>
PyObject* makeRecordProxy(PyObject*, PyObject*) {
  const RecordClass& cls = kRecordClass<T>;
  try {
    // Guards the record until a proxy owns it: if NewObjectProxy fails, the guard destroys the
    // record; if it succeeds, release prevents a second delete.
    std::unique_ptr<void, void (*)(void*)> record(cls.make(), cls.destroy);
    PyObject* proxy = NewObjectProxy(record.get(), cls.name, true);
    if (proxy) record.release();
    return proxy;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// Python runs this when the capsule dies. The name must equal the one the capsule was made with,
// or PyCapsule_GetPointer returns null.
void deleteJsonValue(PyObject* capsule) {
  delete static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, kJsonCppCapsuleName));
}

PyObject* makeJsonCppCapsule(PyObject*, PyObject* text) {
  std::string json;
  if (!readUtf8(text, "make_jsoncpp_capsule", &json)) return nullptr;
  try {
    auto value = std::make_unique<Json::Value>(JsonWrapper::StringToJson(json));
    PyObject* capsule = PyCapsule_New(value.get(), kJsonCppCapsuleName, &deleteJsonValue);
    // From here the capsule's destructor owns the value; had the capsule not been created, the
    // unique pointer would still free it.
    if (capsule) value.release();
    return capsule;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

PyMethodDef kRecordMakers[] = {
    {"Data", &makeRecordProxy<Data>, METH_NOARGS, "A new, empty TAVO::Data record."},
    {"JobHeaderData", &makeRecordProxy<JobHeaderData>, METH_NOARGS,
     "A new TAVO::JobHeaderData record."},
    {"JobFooterData", &makeRecordProxy<JobFooterData>, METH_NOARGS,
     "A new TAVO::JobFooterData record."},
    {"RunHeaderData", &makeRecordProxy<RunHeaderData>, METH_NOARGS,
     "A new TAVO::RunHeaderData record."},
    {"RunFooterData", &makeRecordProxy<RunFooterData>, METH_NOARGS,
     "A new TAVO::RunFooterData record."},
    {"ImageData", &makeRecordProxy<ImageData>, METH_NOARGS,
     "A new TAVO::ImageData without an Image."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef kModuleFunctions[] = {
    {"make_jsoncpp_capsule", &makeJsonCppCapsule, METH_O,
     "A capsule named \"JsonCpp\" that owns the Json::Value parsed from the given JSON text."},
    {nullptr, nullptr, 0, nullptr}};

// The -1 says that the module keeps its state in globals and so does not support sub-interpreters.
PyModuleDef kRootModule = {PyModuleDef_HEAD_INIT,
                           "ROOT",
                           "Python binding of the native TAVO records.",
                           -1,
                           kModuleFunctions,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};

}  // namespace

// Matches the full name exactly, so "TAVO::Data" is found and "Data" is not. The descriptor
// returned is static and must not be freed.
const RecordClass* FindRecordClass(const char* name) {
  if (!name) return nullptr;
  for (const RecordClass* cls : kRecordClasses) {
    if (std::strcmp(cls->name, name) == 0) return cls;
  }
  return nullptr;
}

PyTypeObject* ObjectProxyType() {
  // The ready flag makes later calls skip PyType_Ready. When readying fails, null is returned with
  // Python's error set.
  if (!(gObjectProxyType.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&gObjectProxyType) < 0) {
    return nullptr;
  }
  return &gObjectProxyType;
}

bool IsObjectProxy(PyObject* object) {
  // Instances of Python subclasses pass as well.
  return object && PyObject_TypeCheck(object, &gObjectProxyType);
}

// On a null return the caller still owns the record, even when owns is true. With owns false, the
// record must outlive the proxy's use of it.
PyObject* NewObjectProxy(void* address, const char* className, bool owns) {
  const RecordClass* cls = FindRecordClass(className);
  if (!cls) {
    PyErr_Format(PyExc_ValueError, "no proxy for the record class '%s'",
                 className ? className : "(null)");
    return nullptr;
  }
  if (!address) {
    PyErr_Format(PyExc_ValueError, "no proxy for a null %s", cls->name);
    return nullptr;
  }
  PyTypeObject* type = ObjectProxyType();
  if (!type) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  ObjectProxy* proxy = asProxy(object);
  proxy->address = address;
  proxy->recordClass = cls;
  proxy->owns = owns;
  return object;
}

// The pointer is borrowed. Null can mean a foreign object or a proxy without a record, and no
// Python error is set in either case.
void* ObjectProxyAddress(PyObject* object) {
  return IsObjectProxy(object) ? asProxy(object)->address : nullptr;
}

PyObject* CreateRootModule() {
  PyTypeObject* type = ObjectProxyType();
  if (!type) return nullptr;
  PyRef module(PyModule_Create(&kRootModule));
  if (!module) return nullptr;
  PyRef records(PyModule_New("ROOT.TAVO"));
  // PyModule_AddObjectRef takes its own reference, so records can release its one on success and
  // failure alike. PyModule_AddType stores the type under the last part of its tp_name,
  // ObjectProxy.
  if (!records || PyModule_AddFunctions(records.get(), kRecordMakers) < 0 ||
      PyModule_AddObjectRef(module.get(), "TAVO", records.get()) < 0 ||
      PyModule_AddType(module.get(), type) < 0) {
    return nullptr;
  }
  return module.release();
}

}  // namespace PyRoot
}  // namespace TAVO
