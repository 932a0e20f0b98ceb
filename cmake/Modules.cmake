# Helpers shared by the module and test folders.

# The system the tree is built for, as the OS file suffix names it: "linux" or "windows".
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(VESKO_OS windows)
else()
  set(VESKO_OS linux)
endif()

# vesko_os_sources(<out-var> <file>...)
# The files that belong to this system. A file is picked by its name's suffix: "_linux"
# and "_posix" files are built on Linux only, "_windows" files on Windows only (also
# before "_test", as in "paths_linux_test.cpp"); every other file on both.
function(vesko_os_sources out)
  set(_kept "")
  foreach(_f IN LISTS ARGN)
    get_filename_component(_name "${_f}" NAME_WE)
    string(REGEX REPLACE "_test$" "" _name "${_name}")
    if(_name MATCHES "_(linux|posix)$")
      set(_for linux)
    elseif(_name MATCHES "_windows$")
      set(_for windows)
    else()
      set(_for "${VESKO_OS}")
    endif()
    if(_for STREQUAL VESKO_OS)
      list(APPEND _kept "${_f}")
    endif()
  endforeach()
  set(${out} "${_kept}" PARENT_SCOPE)
endfunction()

# The DEPS (or PRIVATE_DEPS) of this system: the common ones and the <OS>_DEPS ones.
macro(_vesko_os_deps prefix kind)
  set(${prefix}_ALL_${kind} ${${prefix}_${kind}})
  if(VESKO_OS STREQUAL "linux")
    list(APPEND ${prefix}_ALL_${kind} ${${prefix}_LINUX_${kind}})
  else()
    list(APPEND ${prefix}_ALL_${kind} ${${prefix}_WINDOWS_${kind}})
  endif()
endmacro()

# vesko_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]
#              [LINUX_DEPS ...] [WINDOWS_DEPS ...] [LINUX_PRIVATE_DEPS ...] [WINDOWS_PRIVATE_DEPS ...])
# A static library whose headers are included as "<folder>/<file>.h" from src/. Its OS
# files are picked by name (vesko_os_sources); the <OS>_DEPS are linked on that OS only.
function(vesko_module name)
  cmake_parse_arguments(M "" ""
    "SOURCES;DEPS;PRIVATE_DEPS;LINUX_DEPS;WINDOWS_DEPS;LINUX_PRIVATE_DEPS;WINDOWS_PRIVATE_DEPS" ${ARGN})
  vesko_os_sources(_sources ${M_SOURCES})
  _vesko_os_deps(M DEPS)
  _vesko_os_deps(M PRIVATE_DEPS)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${M_ALL_DEPS} PRIVATE ${M_ALL_PRIVATE_DEPS})
  _vesko_note_deps(${name} ${M_ALL_DEPS} ${M_ALL_PRIVATE_DEPS})
endfunction()

# vesko_provide(<name> <library>...)
# The library the module and test folders link as dep::<name>, whichever way this system
# finds or builds it (cmake/LinuxDeps.cmake, cmake/WindowsDeps.cmake).
function(vesko_provide name)
  add_library(dep::${name} INTERFACE IMPORTED)
  set_property(TARGET dep::${name} PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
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

# vesko_test(<name> SOURCES ... [DEPS ...] [LINUX_DEPS ...] [WINDOWS_DEPS ...] [LABELS ...]
#            [TIMEOUT s] [LINUX_ONLY <reason>] [GUI_ONLY <reason>] [SERIAL_UNDER_WINE <reason>])
# A GoogleTest program registered with CTest, one CTest entry per test case. A program
# below tests/unit/ is labelled "unit", one below tests/integration/ "integration" (both
# besides any LABELS given); a "gui" one (under Xvfb) is labelled "gui" only, so
# `ctest -L unit` and `ctest -L integration` run without a display. "reliability" is the
# label of the reliability runs. In the Windows tree every test is also labelled "windows"
# and runs under wine.
#
# Its OS files are picked by name (vesko_os_sources). A program that cannot run on Windows
# says why with LINUX_ONLY, one that needs the window shell (VESKO_BUILD_GUI) with
# GUI_ONLY; one whose cases must run one at a time under wine says why with
# SERIAL_UNDER_WINE. Either way its files count as described (see vesko_check_test_folders).
function(vesko_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LINUX_ONLY;GUI_ONLY;SERIAL_UNDER_WINE" "SOURCES;DEPS;LINUX_DEPS;WINDOWS_DEPS;LABELS"
    ${ARGN})
  _vesko_note_test_sources(${T_SOURCES})
  if(T_LINUX_ONLY AND NOT VESKO_OS STREQUAL "linux")
    return()
  endif()
  if(T_GUI_ONLY AND NOT VESKO_BUILD_GUI)
    return()
  endif()
  vesko_os_sources(_sources ${T_SOURCES})
  if(NOT _sources)
    return()
  endif()
  _vesko_os_deps(T DEPS)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT "gui" IN_LIST T_LABELS)
    if(_rel MATCHES "^unit(/|$)")
      list(PREPEND T_LABELS unit)
    elseif(_rel MATCHES "^integration(/|$)")
      list(PREPEND T_LABELS integration)
    endif()
  endif()
  if(VESKO_OS STREQUAL "windows")
    list(APPEND T_LABELS windows)
  endif()
  list(REMOVE_DUPLICATES T_LABELS)
  add_executable(${name} ${_sources})
  _vesko_note_deps(${name} ${T_ALL_DEPS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_ALL_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL_UNDER_WINE AND VESKO_OS STREQUAL "windows")
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  # One ENVIRONMENT entry per variable: a ";" inside one value would split the pairs.
  list(APPEND _props ENVIRONMENT "VESKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_CASES
    PROPERTIES ${_props})
  # The labels are a list, which the discovery script would flatten into the property
  # pairs above (a second label would become a property name and shift the rest). They
  # are set by a script of their own, read by CTest after the discovered cases.
  if(T_LABELS)
    set(_labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${_labels_script}"
      "if(${name}_CASES)\n"
      "  set_tests_properties(\${${name}_CASES} PROPERTIES LABELS [==[${T_LABELS}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_script}")
  endif()
  target_compile_definitions(${name} PRIVATE
    VESKO_SOURCE_DIR_PATH="${PROJECT_SOURCE_DIR}" VESKO_BINARY_DIR_PATH="${PROJECT_BINARY_DIR}")
endfunction()

# Every source file a test folder's description names, built on this system or not.
function(_vesko_note_test_sources)
  foreach(_f IN LISTS ARGN)
    get_filename_component(_abs "${_f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(GLOBAL APPEND PROPERTY VESKO_DESCRIBED_TEST_SOURCES "${_abs}")
  endforeach()
endfunction()

# vesko_test_folder_only_if(<condition> <reason>)
# At the top of a test folder's CMakeLists.txt: when <condition> does not hold (a variable
# such as VESKO_BUILD_GUI, or "linux" for the Linux tree), the folder's tests are left out,
# for <reason>, and the rest of its CMakeLists.txt is skipped. Its files count as described.
macro(vesko_test_folder_only_if _vesko_cond _vesko_reason)
  if("${_vesko_cond}" STREQUAL "linux")
    set(_vesko_holds OFF)
    if(VESKO_OS STREQUAL "linux")
      set(_vesko_holds ON)
    endif()
  else()
    set(_vesko_holds ${${_vesko_cond}})
  endif()
  if(NOT _vesko_holds)
    file(GLOB _vesko_left_out LIST_DIRECTORIES false "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    _vesko_note_test_sources(${_vesko_left_out})
    return()
  endif()
endmacro()

# vesko_check_test_folders(<folder>...)
# Fails the configure when a .cpp file directly in one of the folders is named by no test
# description there: neither built nor left out with a reason. Source lists of other
# programs of the folder (probes, helpers) count as well.
function(vesko_check_test_folders)
  get_property(_described GLOBAL PROPERTY VESKO_DESCRIBED_TEST_SOURCES)
  set(_missing "")
  foreach(_dir IN LISTS ARGN)
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_srcs ${_t} SOURCES)
      if(_srcs)
        foreach(_s IN LISTS _srcs)
          get_filename_component(_abs "${_s}" ABSOLUTE BASE_DIR "${_dir}")
          list(APPEND _described "${_abs}")
        endforeach()
      endif()
    endforeach()
    file(GLOB _files LIST_DIRECTORIES false "${_dir}/*.cpp")
    foreach(_f IN LISTS _files)
      if(NOT _f IN_LIST _described)
        file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_f}")
        string(APPEND _missing "\n  ${_rel}")
      endif()
    endforeach()
  endforeach()
  if(_missing)
    message(FATAL_ERROR "Test files in no test description (build them, or leave them out with a reason):${_missing}")
  endif()
endfunction()
