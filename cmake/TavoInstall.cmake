# Install rules: `cmake --install build --prefix P` gives
#   P/bin/                          tavo-run-ev, tavo_export_event, tavo-generate-spills,
#                                   make_detector_geometry, tavo_look
#   P/lib/                          the shared libraries libtavo_framework.so, libtavo_pyroot.so
#   P/lib/tavo/python/              the Python modules _ReduceCppEVExport and ROOT, in a
#                                   directory only our tools put on the path
#   P/share/tavo-event-viewer/      geometry/, DetectorGeometry.heprep, sample_spills.jsonl,
#                                   web/ (the page and libraries of `tavo_look web`)
# Every run path is relative ($ORIGIN) and every tool finds the data and the modules relative to
# itself, so an installed tree keeps working when it is moved. The static libraries are linked
# into the modules and tools and are not installed.

# The shipped data, as installed and as the built tools see it.
set(_tavo_data_files
  ${CMAKE_SOURCE_DIR}/data/DetectorGeometry.heprep
  ${CMAKE_SOURCE_DIR}/data/sample_spills.jsonl)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/geometry DESTINATION ${TAVO_INSTALL_DATADIR})
install(FILES ${_tavo_data_files} DESTINATION ${TAVO_INSTALL_DATADIR})
# What `tavo_look web` copies into a site: the page, and three from npm ci (./setup), with its
# licence (and so into every site). Without node_modules/ everything else installs.
set(_tavo_three ${CMAKE_SOURCE_DIR}/node_modules/three)
set(_tavo_web_missing_note
    "node_modules/ is missing (./setup runs npm ci): cmake --install installs everything but the web display of `tavo_look web`")
if(EXISTS ${_tavo_three}/build/three.module.js)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/display/web/ DESTINATION ${TAVO_INSTALL_DATADIR}/web/page)
  install(FILES ${_tavo_three}/build/three.module.js ${_tavo_three}/LICENSE
          DESTINATION ${TAVO_INSTALL_DATADIR}/web/three)
else()
  message(STATUS "${_tavo_web_missing_note}")
  install(CODE "message(STATUS \"${_tavo_web_missing_note}\")")
endif()

# Shared libraries.
set_target_properties(tavo_framework PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tavo_framework LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET tavo_pyroot)
  set_target_properties(tavo_pyroot PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS tavo_pyroot LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# Python modules.
foreach(_module _ReduceCppEVExport ROOT)
  if(TARGET ${_module})
    set_target_properties(${_module} PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVO_PYTHON_TO_LIB}")
    install(TARGETS ${_module} LIBRARY DESTINATION ${TAVO_INSTALL_PYTHONDIR})
  endif()
endforeach()

# Native tools.
foreach(_tool tavo_export_event make_detector_geometry tavo_look)
  if(TARGET ${_tool})
    set_target_properties(${_tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVO_BIN_TO_LIB}")
    install(TARGETS ${_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Python tools: the installed copy carries its layout (paths relative to itself) and version in
# place of the checkout's "INSTALLED = None" line.
set(_tavo_staged)
foreach(_pair "tavo_run_ev.py:tavo-run-ev" "generate_spills.py:tavo-generate-spills")
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _src)
  list(GET _pair 1 _dest)
  set(_out ${CMAKE_BINARY_DIR}/install-staging/${_dest})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/tools/${_src} -DOUT=${_out}
            -DVERSION=${PROJECT_VERSION} -DPYTHON_DIR=${TAVO_BIN_TO_PYTHON} -DDATA_DIR=${TAVO_BIN_TO_DATA}
            -P ${CMAKE_SOURCE_DIR}/cmake/StagePythonTool.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/${_src} ${CMAKE_SOURCE_DIR}/cmake/StagePythonTool.cmake
    COMMENT "Staging ${_dest} for install" VERBATIM)
  list(APPEND _tavo_staged ${_out})
  install(PROGRAMS ${_out} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
add_custom_target(tavo_python_tools ALL DEPENDS ${_tavo_staged})
# The runner's package, beside the modules (its entry puts that directory on the path).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/tavo_run DESTINATION ${TAVO_INSTALL_PYTHONDIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
