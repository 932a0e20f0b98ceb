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
endif()
add_compile_options(-Werror)
# GCC 12 takes the coroutine frames of Asio's awaitables, which come with their own
# operator new and delete, for a mismatched pair once it inlines them (-O1 and above).
add_compile_options(-Wno-mismatched-new-delete)
# Windows 10 APIs and wide-character Win32 calls everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

find_package(Threads REQUIRED)
