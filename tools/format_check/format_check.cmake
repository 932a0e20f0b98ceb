# The format check: fails when a C++ file under <ROOT> differs from what clang-format makes
# of it with the checked-in .clang-format. The files are the ones git tracks there (so
# build folders and node_modules never count), or, outside a git checkout, every C++ file
# below src/, tests/, tools/ and bench/.
# Run: cmake -DROOT=<folder> -DCLANG_FORMAT=<clang-format> [-DGIT=<git>] -P tools/format_check/format_check.cmake
#
# The planted fixture of this check's own test is left out of the tree's run.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "format check: ROOT and CLANG_FORMAT must be set")
endif()

set(_patterns "*.cpp" "*.cc" "*.c" "*.h" "*.hpp")
set(_files "")
set(_in_git OFF)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${ROOT}" rev-parse --is-inside-work-tree
    OUTPUT_VARIABLE _inside OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _inside STREQUAL "true")
    set(_in_git ON)
  endif()
endif()
if(_in_git)
  execute_process(COMMAND "${GIT}" -C "${ROOT}" ls-files -- ${_patterns}
    OUTPUT_VARIABLE _listed RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "format check: git ls-files failed in ${ROOT}")
  endif()
  string(REPLACE "\n" ";" _files "${_listed}")
  list(FILTER _files EXCLUDE REGEX "^$")
else()
  foreach(_dir src tests tools bench)
    foreach(_p IN LISTS _patterns)
      file(GLOB_RECURSE _found RELATIVE "${ROOT}" "${ROOT}/${_dir}/${_p}")
      list(APPEND _files ${_found})
    endforeach()
  endforeach()
endif()
list(FILTER _files EXCLUDE REGEX "^tests/unit/format_check/planted/")
# A tracked file deleted in the worktree is not there to check.
set(_present "")
foreach(_f IN LISTS _files)
  if(EXISTS "${ROOT}/${_f}")
    list(APPEND _present "${_f}")
  endif()
endforeach()
list(SORT _present)
list(LENGTH _present _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "format check: no C++ file found in ${ROOT}")
endif()

# In batches, to keep each command line short.
set(_bad "")
set(_batch "")
set(_n 0)
foreach(_f IN LISTS _present ITEMS "")
  if(NOT _f STREQUAL "")
    list(APPEND _batch "${_f}")
    math(EXPR _n "${_n} + 1")
  endif()
  list(LENGTH _batch _size)
  if(_size GREATER_EQUAL 100 OR (_f STREQUAL "" AND _size GREATER 0))
    execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${_batch}
      WORKING_DIRECTORY "${ROOT}" ERROR_VARIABLE _said OUTPUT_QUIET)
    string(REGEX MATCHALL "[^\n]+: error: code should be clang-formatted" _hits "${_said}")
    foreach(_h IN LISTS _hits)
      string(REGEX REPLACE ":[0-9]+:[0-9]+: error: code should be clang-formatted$" "" _h "${_h}")
      list(APPEND _bad "${_h}")
    endforeach()
    set(_batch "")
  endif()
endforeach()

if(_bad)
  list(REMOVE_DUPLICATES _bad)
  list(LENGTH _bad _nbad)
  foreach(_b IN LISTS _bad)
    message("not formatted: ${_b}")
  endforeach()
  message(FATAL_ERROR "format check: ${_nbad} of ${_count} files are not clang-format clean (run clang-format -i on them)")
endif()
message("format check: ${_count} files, all clang-format clean")
