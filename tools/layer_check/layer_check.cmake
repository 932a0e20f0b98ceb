# The include-layer check: fails when a file under <ROOT>/src includes a header of a layer
# above its own. Run: cmake -DROOT=<folder holding src/> -P tools/layer_check/layer_check.cmake
#
# Layers, lowest first (a file may include its own layer and the ones below):
#   common < platform < context < settings < features < commands < app
# The features (values, trade, assets, account, updates) share one layer. The OS folders
# platform/<os>/ implement the platform interfaces: only platform/<os>/ itself and the
# composition root (app/) include them.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "layer check: ROOT is not set")
endif()

set(_layer_common 0)
set(_layer_platform 1)
set(_layer_context 2)
set(_layer_settings 3)
foreach(_f values trade assets account updates)
  set(_layer_${_f} 4)
endforeach()
set(_layer_commands 5)
set(_layer_app 6)
set(_os_folders linux windows)

file(GLOB_RECURSE _files RELATIVE "${ROOT}/src" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp")
list(SORT _files)
set(_problems "")
foreach(_file IN LISTS _files)
  string(REGEX MATCH "^[^/]+" _folder "${_file}")
  if(NOT DEFINED _layer_${_folder})
    list(APPEND _problems "${_file}: the folder ${_folder} has no layer")
    continue()
  endif()
  set(_own ${_layer_${_folder}})
  set(_own_os "")
  if(_file MATCHES "^platform/([^/]+)/")
    set(_own_os "${CMAKE_MATCH_1}")
  endif()
  file(STRINGS "${ROOT}/src/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(_header "${CMAKE_MATCH_1}")
    if(NOT _header MATCHES "^([^/]+)/")
      continue()  # a file of its own folder, or a generated one
    endif()
    set(_to "${CMAKE_MATCH_1}")
    if(NOT DEFINED _layer_${_to})
      continue()  # not one of ours
    endif()
    if(_layer_${_to} GREATER _own)
      list(APPEND _problems "${_file}: includes ${_header}, a layer above ${_folder}")
    endif()
    if(_header MATCHES "^platform/([^/]+)/")
      set(_os "${CMAKE_MATCH_1}")
      if(_os IN_LIST _os_folders AND NOT _os STREQUAL _own_os AND NOT _folder STREQUAL "app")
        list(APPEND _problems "${_file}: includes ${_header}, which only platform/${_os}/ and app/ may include")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_problems)
  list(LENGTH _problems _n)
  foreach(_p IN LISTS _problems)
    message("layer violation: ${_p}")
  endforeach()
  message(FATAL_ERROR "layer check: ${_n} violation(s) in ${_count} files")
endif()
message("layer check: ${_count} files, no violation")
