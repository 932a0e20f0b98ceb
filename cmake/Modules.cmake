# Helpers shared by the module and test folders.

# vesko_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included as "<folder>/<file>.h" from src/.
function(vesko_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  _vesko_note_deps(${name} ${M_DEPS} ${M_PRIVATE_DEPS})
endfunction()

# Every vesko_* module a module or test links must be a target of this tree: a name that
# is not would only show up as a missing library at link time, or not at all. Checked once
# the whole tree is described, so a module may name one described after it.
function(_vesko_note_deps name)
  foreach(_dep ${ARGN})
    if(_dep MATCHES "^vesko_")
      set_property(GLOBAL APPEND PROPERTY VESKO_MODULE_DEPS "${name}>${_dep}")
    endif()
  endforeach()
endfunction()

function(_vesko_check_deps)
  get_property(_pairs GLOBAL PROPERTY VESKO_MODULE_DEPS)
  set(_missing "")
  foreach(_pair ${_pairs})
    string(REPLACE ">" ";" _pair "${_pair}")
    list(GET _pair 1 _dep)
    if(NOT TARGET ${_dep})
      list(GET _pair 0 _user)
      string(APPEND _missing "\n  ${_user} links ${_dep}")
    endif()
  endforeach()
  if(_missing)
    message(FATAL_ERROR "Modules linked but not part of this build:${_missing}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vesko_check_deps)

# vesko_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program registered with CTest, one CTest entry per test case. A program
# below tests/unit/ is labelled "unit", one below tests/integration/ "integration" (both
# besides any LABELS given); a "gui" one (under Xvfb) is labelled "gui" only, so
# `ctest -L unit` and `ctest -L integration` run without a display. "reliability" is the
# label of the reliability runs.
function(vesko_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT "gui" IN_LIST T_LABELS)
    if(_rel MATCHES "^unit(/|$)")
      list(PREPEND T_LABELS unit)
    elseif(_rel MATCHES "^integration(/|$)")
      list(PREPEND T_LABELS integration)
    endif()
  endif()
  list(REMOVE_DUPLICATES T_LABELS)
  add_executable(${name} ${T_SOURCES})
  _vesko_note_deps(${name} ${T_DEPS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # An empty LABELS value would drop out of the property list and shift the pairs.
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  # One ENVIRONMENT entry per variable: a ";" inside one value would split the pairs.
  list(APPEND _props ENVIRONMENT "VESKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
  target_compile_definitions(${name} PRIVATE
    VESKO_SOURCE_DIR_PATH="${PROJECT_SOURCE_DIR}" VESKO_BINARY_DIR_PATH="${PROJECT_BINARY_DIR}")
endfunction()
