#ifndef TAVO_CONVERTERS_PYDICTSPILLREADER_H
#define TAVO_CONVERTERS_PYDICTSPILLREADER_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <memory>

#include "framework/Data.h"

namespace TAVO {

// The spill record of a dict read from its Python objects directly: the same record, and
// the same error, as json.dumps and the reading of its text give. Null (nothing thrown,
// no Python error set) when the dict holds anything this reading would not take exactly as
// the text's way does: keys that are not str, instances of subclasses, values json.dumps
// would refuse or write in its own way, ints beyond the range of a double, strings that
// are not valid Unicode, nesting deeper than kMaxDepth (cycles included) or near the
// interpreter's recursion limit. Needs the interpreter lock.
std::unique_ptr<Data> SpillFromPlainDict(PyObject* dict);

// Deep enough for any spill, well below the quick JSON reader's limit and the nesting
// json.dumps can write.
constexpr int kPlainDictMaxDepth = 200;

}  // namespace TAVO

#endif
