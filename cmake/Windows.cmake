# The Windows tree's own settings (cross-compiled with cmake/mingw-w64.cmake): its
# libraries, the compiler settings, and wine64 as the runner of its programs, through which
# CTest runs the tests. The modules, programs and tests are described in their folders, for
# both systems.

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
  # The tests that show windows run in a prefix of their own, on a display of their own
  # (cmake/wine-gui-run.sh.in), one at a time (the resource lock wine_gui).
  set(VESKO_WINEPREFIX_GUI "${CMAKE_BINARY_DIR}/wineprefix-gui")
  set(VESKO_WINE_GUI_RUN "${CMAKE_BINARY_DIR}/wine-gui-run.sh")
  configure_file(cmake/wine-gui-run.sh.in "${VESKO_WINE_GUI_RUN}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  if(NOT EXISTS "${VESKO_WINEPREFIX_GUI}/system.reg")
    message(STATUS "Creating the wine prefix ${VESKO_WINEPREFIX_GUI}")
    execute_process(COMMAND env "WINEPREFIX=${VESKO_WINEPREFIX_GUI}" WINEDEBUG=-all wineboot -i
      OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND env "WINEPREFIX=${VESKO_WINEPREFIX_GUI}" "${VESKO_WINESERVER}" -w)
  endif()
endif()
add_compile_options(-Werror)
# GCC 12 takes the coroutine frames of Asio's awaitables, which come with their own
# operator new and delete, for a mismatched pair once it inlines them (-O1 and above).
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
# Windows 10 APIs and wide-character Win32 calls everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

find_package(Threads REQUIRED)

# The executable as a desktop program, its installer and the import check.
include(cmake/WindowsPackage.cmake)
