#ifndef TAVO_API_PYWRAPREDUCEBASE_H
#define TAVO_API_PYWRAPREDUCEBASE_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <exception>
#include <string>

#include "api/ReduceBasePython.h"
#include "base/PythonErrorPending.h"

namespace TAVO {

// The Python type of a reducer: an object that owns one TEMPLATE_CLASS and offers
// birth(datacards), process(data) and death(). No native exception crosses into Python:
// birth and death raise ValueError, process RuntimeError.
template <class TEMPLATE_CLASS>
class PyWrapReduceBase {
 public:
  struct PyWrappedReduce {
    PyObject_HEAD TEMPLATE_CLASS* reducer;
    PyObject* can_convert;
  };

  // Readies the type and creates the module "_<className>" holding it. An empty
  // docstring keeps the default. Returns a new reference to the module, or null with a
  // Python error set.
  static PyObject* PyWrapReduceBaseModInit(std::string className, std::string classDocstring,
                                           std::string birthDocstring, std::string deathDocstring,
                                           std::string processDocstring);

  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);
  static int _init(PyObject* self, PyObject* args, PyObject* kwds);
  static void _dealloc(PyObject* self);
  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);
  static PyObject* process(PyObject* self, PyObject* args, PyObject* kwds);

 private:
  static PyWrappedReduce* asWrapped(PyObject* self) {
    return reinterpret_cast<PyWrappedReduce*>(self);
  }
  // The method table stores every method as a PyCFunction.
  template <typename F>
  static PyCFunction asMethod(F function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
  }
  static bool initialised(const PyWrappedReduce* self) {
    if (self->reducer) return true;
    PyErr_SetString(PyExc_ValueError, "self was not initialised properly");
    return false;
  }
  // Runs birth, death or process of the reducer so that no native exception crosses into
  // Python: its failures become `errorType`, anything else a SystemError with `unknownText`, and a
  // Python exception already pending (a KeyboardInterrupt, say) goes on as it is.
  template <typename F>
  static PyObject* guarded(PyObject* errorType, const char* unknownText, F call) {
    try {
      return call();
    } catch (const PythonErrorPending&) {
      return nullptr;
    } catch (const std::exception& e) {
      PyErr_SetString(errorType, e.what());
      return nullptr;
    } catch (...) {
      PyErr_SetString(PyExc_SystemError, unknownText);
      return nullptr;
    }
  }
  static PyTypeObject makeClassType();

  // The interpreter keeps pointers into these for the life of the process.
  static std::string _class_name;
  static std::string _module_name;
  static std::string _path_name;
  static std::string _class_docstring;
  static std::string _birth_docstring;
  static std::string _death_docstring;
  static std::string _process_docstring;
  static PyMethodDef _methods[];
  static PyMemberDef _members[];
  static PyTypeObject _class_type;
  static PyMethodDef _module_methods[];
  static PyModuleDef _module_def;
};

template <class T>
std::string PyWrapReduceBase<T>::_class_name;
template <class T>
std::string PyWrapReduceBase<T>::_module_name;
template <class T>
std::string PyWrapReduceBase<T>::_path_name;

template <class T>
std::string PyWrapReduceBase<T>::_class_docstring =
    std::string("Class for processing the TAVO data.\n\n") + "  def __init__(self)\n" +
    "    Initialise the class\n";

template <class T>
std::string PyWrapReduceBase<T>::_birth_docstring =
    std::string("Initialise the reducer based on datacards\n\n") +
    " - datacards: string representation of the control variables\n";

template <class T>
std::string PyWrapReduceBase<T>::_death_docstring =
    "Deinitialise the reducer ready for the next run\n";

template <class T>
std::string PyWrapReduceBase<T>::_process_docstring =
    std::string("Process the data\n\n") +
    " - data: a TAVO::Data event, either in json, string or TAVO\n" + " native representation.\n" +
    "Returns a TAVO object, typically of TAVO::ImageData type.\n";

// Docstrings are attached by the module initialisation.
template <class T>
PyMethodDef PyWrapReduceBase<T>::_methods[] = {
    {"birth", PyWrapReduceBase<T>::asMethod(&PyWrapReduceBase<T>::birth),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"death", PyWrapReduceBase<T>::asMethod(&PyWrapReduceBase<T>::death),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"process", PyWrapReduceBase<T>::asMethod(&PyWrapReduceBase<T>::process),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

template <class T>
PyMemberDef PyWrapReduceBase<T>::_members[] = {
    {"can_convert", T_OBJECT_EX, offsetof(PyWrappedReduce, can_convert), 0,
     "Returns true if the module can do conversions, else false (or non-existent)"},
    {nullptr, 0, 0, 0, nullptr}};

template <class T>
PyTypeObject PyWrapReduceBase<T>::makeClassType() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};  // the rest is set below or zero
#pragma GCC diagnostic pop
  type.tp_basicsize = sizeof(PyWrappedReduce);
  type.tp_itemsize = 0;
  type.tp_dealloc = &_dealloc;
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type.tp_methods = _methods;
  type.tp_members = _members;
  type.tp_init = &_init;
  type.tp_new = &_new;
  return type;  // name and doc are set by the module initialisation
}

template <class T>
PyTypeObject PyWrapReduceBase<T>::_class_type = PyWrapReduceBase<T>::makeClassType();

template <class T>
PyMethodDef PyWrapReduceBase<T>::_module_methods[] = {{nullptr, nullptr, 0, nullptr}};

template <class T>
PyModuleDef PyWrapReduceBase<T>::_module_def = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // the module name, set by the module initialisation
    "Please import the class directly from the TAVO module.",
    -1,
    PyWrapReduceBase<T>::_module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

template <class T>
PyObject* PyWrapReduceBase<T>::PyWrapReduceBaseModInit(std::string className,
                                                       std::string classDocstring,
                                                       std::string birthDocstring,
                                                       std::string deathDocstring,
                                                       std::string processDocstring) {
  if (!classDocstring.empty()) _class_docstring = classDocstring;
  if (!birthDocstring.empty()) _birth_docstring = birthDocstring;
  if (!deathDocstring.empty()) _death_docstring = deathDocstring;
  if (!processDocstring.empty()) _process_docstring = processDocstring;

  _methods[0].ml_doc = _birth_docstring.c_str();
  _methods[1].ml_doc = _death_docstring.c_str();
  _methods[2].ml_doc = _process_docstring.c_str();
  _class_type.tp_doc = _class_docstring.c_str();

  _class_name = className;
  _module_name = "_" + _class_name;
  _path_name = _module_name + "." + _class_name;
  _class_type.tp_name = _path_name.c_str();

  _module_def.m_name = _module_name.c_str();
  PyObject* module = PyModule_Create(&_module_def);
  if (!module) return nullptr;
  // Readies the type and adds it under the last part of its name, _class_name.
  if (PyModule_AddType(module, &_class_type) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

template <class T>
PyObject* PyWrapReduceBase<T>::_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  asWrapped(self)->reducer = nullptr;
  return self;
}

template <class T>
int PyWrapReduceBase<T>::_init(PyObject* object, PyObject*, PyObject*) {
  PyWrappedReduce* self = asWrapped(object);
  if (!self->reducer) {
    try {
      self->reducer = new T();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return -1;
    } catch (...) {
      PyErr_SetString(PyExc_SystemError, "Caught an unknown error during __init__");
      return -1;
    }
  }
  if (!self->can_convert) self->can_convert = Py_NewRef(Py_True);
  return 0;
}

template <class T>
void PyWrapReduceBase<T>::_dealloc(PyObject* object) {
  PyWrappedReduce* self = asWrapped(object);
  delete self->reducer;
  self->reducer = nullptr;
  Py_CLEAR(self->can_convert);
  // tp_free is the subclass's own for an instance of a Python subclass, whose
  // deallocator also gives back the instance's reference to its (heap) type.
  Py_TYPE(object)->tp_free(object);
}

template <class T>
PyObject* PyWrapReduceBase<T>::birth(PyObject* object, PyObject* args, PyObject* kwds) {
  PyWrappedReduce* self = asWrapped(object);
  if (!initialised(self)) return nullptr;
  static const char* const keywords[] = {"datacards", nullptr};
  const char* datacards = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|", const_cast<char**>(keywords), &datacards)) {
    return nullptr;
  }
  return guarded(PyExc_ValueError, "Caught an unknown error during birth",
                 [self, datacards]() -> PyObject* {
                   self->reducer->birth(std::string(datacards));
                   Py_RETURN_NONE;
                 });
}

template <class T>
PyObject* PyWrapReduceBase<T>::death(PyObject* object, PyObject*, PyObject*) {
  PyWrappedReduce* self = asWrapped(object);
  if (!initialised(self)) return nullptr;
  // Unknown failures are reported with birth's text.
  return guarded(PyExc_ValueError, "Caught an unknown error during birth", [self]() -> PyObject* {
    self->reducer->death();
    Py_RETURN_NONE;
  });
}

template <class T>
PyObject* PyWrapReduceBase<T>::process(PyObject* object, PyObject* args, PyObject* kwds) {
  PyWrappedReduce* self = asWrapped(object);
  if (!initialised(self)) return nullptr;
  static const char* const keywords[] = {"data", nullptr};
  PyObject* data = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", const_cast<char**>(keywords), &data)) {
    return nullptr;
  }
  return guarded(PyExc_RuntimeError, "Caught an unknown error during process",
                 [self, data] { return self->reducer->process_pyobj(data); });
}

}  // namespace TAVO

#endif
