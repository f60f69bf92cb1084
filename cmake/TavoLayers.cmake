# The layers of the libraries, as CMake knows them: every directory names its layer once with
# tavo_layer(NAME) (its subdirectories inherit it); a target whose files the project's Layout
# places in another layer's directory names its own with the target property TAVO_LAYER.
# tavo_write_layers() writes what the layer check (tools/check_layers.py) reads: each target's
# layer, directory, files and links, and each directory's layer, as
# ${CMAKE_BINARY_DIR}/tavo-layers.json.
define_property(DIRECTORY PROPERTY TAVO_LAYER INHERITED
  BRIEF_DOCS "The layer of the libraries in this directory"
  FULL_DOCS "One of the layers of tools/check_layers.py; subdirectories inherit it.")
define_property(TARGET PROPERTY TAVO_LAYER
  BRIEF_DOCS "The layer of a target placed in another layer's directory"
  FULL_DOCS "Overrides the directory's layer for files the Layout places there.")

function(tavo_layer name)
  set_property(DIRECTORY PROPERTY TAVO_LAYER ${name})
endfunction()

function(_tavo_json_list out)
  set(_items)
  foreach(_v ${ARGN})
    string(REPLACE "\\" "\\\\" _v "${_v}")
    string(REPLACE "\"" "\\\"" _v "${_v}")
    list(APPEND _items "\"${_v}\"")
  endforeach()
  list(JOIN _items ", " _joined)
  set(${out} "[${_joined}]" PARENT_SCOPE)
endfunction()

function(_tavo_collect_directory dir targets_var dirs_var)
  set(_targets ${${targets_var}})
  set(_dirs ${${dirs_var}})
  get_property(_layer DIRECTORY ${dir} PROPERTY TAVO_LAYER)
  list(APPEND _dirs "{\"dir\": \"${dir}\", \"layer\": \"${_layer}\"}")
  get_property(_names DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_names})
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "UTILITY" OR _type STREQUAL "GLOBAL_TARGET")
      continue()
    endif()
    get_target_property(_own ${_t} TAVO_LAYER)
    set(_target_layer ${_layer})
    if(_own)
      set(_target_layer ${_own})
    endif()
    get_target_property(_srcs ${_t} SOURCES)
    if(NOT _srcs)
      set(_srcs)
    endif()
    set(_files)
    foreach(_s ${_srcs})
      cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${dir} NORMALIZE)
      list(APPEND _files ${_s})
    endforeach()
    set(_links)
    foreach(_p LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_l ${_t} ${_p})
      if(_l)
        list(APPEND _links ${_l})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _links)
    _tavo_json_list(_files_json ${_files})
    _tavo_json_list(_links_json ${_links})
    list(APPEND _targets "{\"name\": \"${_t}\", \"type\": \"${_type}\", \"dir\": \"${dir}\", \
\"layer\": \"${_target_layer}\", \"own_layer\": \"${_own}\", \"files\": ${_files_json}, \
\"links\": ${_links_json}}")
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _tavo_collect_directory(${_sub} _targets _dirs)
  endforeach()
  set(${targets_var} ${_targets} PARENT_SCOPE)
  set(${dirs_var} ${_dirs} PARENT_SCOPE)
endfunction()

function(tavo_write_layers)
  set(_targets)
  set(_dirs)
  _tavo_collect_directory(${CMAKE_SOURCE_DIR} _targets _dirs)
  list(JOIN _targets ",\n    " _t)
  list(JOIN _dirs ",\n    " _d)
  file(WRITE ${CMAKE_BINARY_DIR}/tavo-layers.json
    "{\n  \"source_dir\": \"${CMAKE_SOURCE_DIR}\",\n  \"directories\": [\n    ${_d}\n  ],\n  \"targets\": [\n    ${_t}\n  ]\n}\n")
endfunction()
