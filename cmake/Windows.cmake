# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the headless core and the
# Win32 platform layer, and their tests, run under wine64 by CTest. The webview shell is not
# part of it.

include(cmake/WindowsDeps.cmake)

# Programs run under wine64 with a private prefix in this build folder and wine's own
# messages off. The prefix is made once, here (about 8 s).
set(VESKO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
if(VESKO_WINE64)
  find_program(VESKO_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  configure_file(cmake/wine-run.sh.in "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
  if(NOT EXISTS "${VESKO_WINEPREFIX}/system.reg")
    message(STATUS "Creating the wine prefix ${VESKO_WINEPREFIX}")
    execute_process(COMMAND env "WINEPREFIX=${VESKO_WINEPREFIX}" WINEDEBUG=-all wineboot -i
      OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND env "WINEPREFIX=${VESKO_WINEPREFIX}" "${VESKO_WINESERVER}" -w)
  endif()
endif()
include(cmake/Modules.cmake)

add_compile_options(-Werror)
# Windows 10 APIs and wide-character Win32 calls everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

set(_win "${PROJECT_SOURCE_DIR}/src/platform/windows")
vesko_module(vesko_platform_windows
  SOURCES
    ${_win}/desktop_windows.cpp
    ${_win}/files_windows.cpp
    ${_win}/paths_windows.cpp
    ${_win}/pipe_windows.cpp
    ${_win}/process_probe_windows.cpp
    ${_win}/process_windows.cpp
    ${_win}/registry_windows.cpp
    ${_win}/secret_protector_windows.cpp
    ${_win}/single_instance_windows.cpp
    ${_win}/update_framework_windows.cpp
    ${_win}/url_scheme_windows.cpp
    ${_win}/win_text.cpp
  DEPS vesko_win_headers
  PRIVATE_DEPS crypt32 shell32 ole32 advapi32 user32)

if(VESKO_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests/windows)
endif()
