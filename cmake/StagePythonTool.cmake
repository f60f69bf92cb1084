# cmake -DIN=tool.py -DOUT=staged -DVERSION=v -DPYTHON_DIR=rel -DDATA_DIR=rel -P StagePythonTool.cmake
# Copies a Python tool, its "INSTALLED = None" line replaced by the installed layout (the module
# and data directories relative to the tool's own directory).
file(READ ${IN} _text)
string(REGEX MATCHALL "\nINSTALLED = None\n" _found "${_text}")
list(LENGTH _found _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "${IN}: expected one line 'INSTALLED = None', found ${_count}")
endif()
set(_layout "{\"version\": \"${VERSION}\", \"python_dir\": \"${PYTHON_DIR}\", \"data_dir\": \"${DATA_DIR}\"}")
string(REPLACE "\nINSTALLED = None\n" "\nINSTALLED = ${_layout}\n" _text "${_text}")
file(WRITE ${OUT}.tmp "${_text}")
file(CHMOD ${OUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUT}.tmp ${OUT})
