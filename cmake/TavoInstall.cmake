# Install rules: `cmake --install build --prefix P` gives
#   P/bin/                          tavo-run, tavo-export-event, tavo-look,
#                                   tavo-generate-spills, tavo-make-detector-geometry
#   P/share/man/man1/               their man pages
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

# Native tools (installed under their commands' names, tools/CMakeLists.txt).
foreach(_tool tavo_export_event make_detector_geometry tavo_look)
  if(TARGET ${_tool})
    set_target_properties(${_tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVO_BIN_TO_LIB}")
    install(TARGETS ${_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Python tools: the installed copy carries its layout (paths relative to itself) and version in
# place of the checkout's "INSTALLED = None" line; so does the build's copy in build/tools/,
# which finds build/python and the build's share/ (links into data/).
file(RELATIVE_PATH _tools_to_python ${CMAKE_BINARY_DIR}/tools ${CMAKE_BINARY_DIR}/python)
set(_tavo_staged)
foreach(_pair "tavo_run_ev.py:tavo-run" "generate_spills.py:tavo-generate-spills")
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _src)
  list(GET _pair 1 _dest)
  foreach(_where install build)
    if(_where STREQUAL install)
      set(_out ${CMAKE_BINARY_DIR}/install-staging/${_dest})
      set(_to_python ${TAVO_BIN_TO_PYTHON})
    else()
      set(_out ${CMAKE_BINARY_DIR}/tools/${_dest})
      set(_to_python ${_tools_to_python})
    endif()
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/tools/${_src} -DOUT=${_out}
              -DVERSION=${PROJECT_VERSION} -DPYTHON_DIR=${_to_python} -DDATA_DIR=${TAVO_BIN_TO_DATA}
              -P ${CMAKE_SOURCE_DIR}/cmake/StagePythonTool.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/${_src} ${CMAKE_SOURCE_DIR}/cmake/StagePythonTool.cmake
      COMMENT "Staging ${_dest} for the ${_where} tree" VERBATIM)
    list(APPEND _tavo_staged ${_out})
  endforeach()
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install-staging/${_dest} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
add_custom_target(tavo_python_tools ALL DEPENDS ${_tavo_staged})
# The runner's package, beside the modules (its entry puts that directory on the path).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/tavo_run DESTINATION ${TAVO_INSTALL_PYTHONDIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
# The build's copy of the entry finds the package in build/python, as the installed one does.
if(TAVO_PYTHON_DIR)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tools/tavo_run ${TAVO_PYTHON_DIR}/tavo_run SYMBOLIC)
endif()

# Man pages, made from each command's --help and --version by help2man (./setup installs it).
# Not in the sanitizer and fuzz builds, whose tools would run instrumented at build time.
find_program(HELP2MAN help2man)
if(HELP2MAN AND NOT TAVO_SANITIZE AND NOT TAVO_FUZZ)
  set(_tavo_man_pages)
  file(GLOB _runner_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/tavo_run/*.py)
  foreach(_pair
      "tavo-run:export every event of a JSON Lines spill stream as HepRep files"
      "tavo-export-event:export chosen events of one spill as HepRep files"
      "tavo-look:look at HepRep event files: pictures, a 3D web site"
      "tavo-generate-spills:write simulated spills as JSON Lines"
      "tavo-make-detector-geometry:write the detector outlines of a geometry as HepRep")
    string(FIND "${_pair}" ":" _colon)
    string(SUBSTRING "${_pair}" 0 ${_colon} _command)
    math(EXPR _colon "${_colon} + 1")
    string(SUBSTRING "${_pair}" ${_colon} -1 _what)
    set(_page ${CMAKE_BINARY_DIR}/man/${_command}.1)
    set(_tool ${CMAKE_BINARY_DIR}/tools/${_command})
    if(_command STREQUAL "tavo-export-event")
      set(_tool $<TARGET_FILE:tavo_export_event>)
    elseif(_command STREQUAL "tavo-look")
      set(_tool $<TARGET_FILE:tavo_look>)
    elseif(_command STREQUAL "tavo-make-detector-geometry")
      set(_tool $<TARGET_FILE:make_detector_geometry>)
    endif()
    add_custom_command(OUTPUT ${_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${_what} --output=${_page} ${_tool}
      DEPENDS ${_tool} ${_runner_sources}
      COMMENT "Man page of ${_command}" VERBATIM)
    list(APPEND _tavo_man_pages ${_page})
    install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(tavo_man_pages ALL DEPENDS ${_tavo_man_pages})
elseif(NOT HELP2MAN)
  message(STATUS "help2man not found: no man pages (./setup installs it)")
endif()
