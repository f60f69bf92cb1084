# Layer: tools - detector-geometry HepRep document from the geometry files. The shipped
# data/DetectorGeometry.heprep is this tool's output for data/geometry; the tests regenerate it
# so that the two cannot drift.
add_executable(make_detector_geometry make_detector_geometry.cpp)
target_link_libraries(make_detector_geometry PRIVATE tavo_event_viewer tavo_framework tavo_tool_support)

if(NOT TAVO_BUILD_TESTS)
  return()
endif()
set(_detgeom_out ${CMAKE_BINARY_DIR}/DetectorGeometry.heprep)
add_test(NAME make_detector_geometry.generate
  COMMAND make_detector_geometry ${CMAKE_SOURCE_DIR}/data/geometry/ParentGeometryFile.dat ${_detgeom_out})
set_tests_properties(make_detector_geometry.generate PROPERTIES FIXTURES_SETUP detector_geometry)
add_test(NAME make_detector_geometry.matches_shipped
  COMMAND ${CMAKE_COMMAND} -E compare_files ${_detgeom_out} ${CMAKE_SOURCE_DIR}/data/DetectorGeometry.heprep)
add_test(NAME make_detector_geometry.well_formed COMMAND ${XMLLINT} --noout ${_detgeom_out})
set_tests_properties(make_detector_geometry.matches_shipped make_detector_geometry.well_formed
  PROPERTIES FIXTURES_REQUIRED detector_geometry)

# Wrong use: usage or the geometry error on standard error, a non-zero exit, no output file.
add_test(NAME make_detector_geometry.usage COMMAND make_detector_geometry only-one-argument)
set_tests_properties(make_detector_geometry.usage PROPERTIES WILL_FAIL TRUE)
add_test(NAME make_detector_geometry.bad_geometry
  COMMAND sh -c "rm -f \"$3\"; msg=$(\"$1\" \"$2\" \"$3\" 2>&1); rc=$?; echo \"$msg\"; \
[ $rc -ne 0 ] && [ ! -e \"$3\" ] && echo \"$msg\" | grep -q 'BadKeyword.dat:3: unknown keyword'"
    sh $<TARGET_FILE:make_detector_geometry>
    ${CMAKE_SOURCE_DIR}/framework/tests/testdata/geometry/BadKeyword.dat
    ${CMAKE_BINARY_DIR}/make_detector_geometry_bad.heprep)
