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
# GCC 12 takes the coroutine frames of Asio's awaitables, which come with their own
# operator new and delete, for a mismatched pair once it inlines them (-O1 and above).
add_compile_options(-Wno-mismatched-new-delete)
# Windows 10 APIs and wide-character Win32 calls everywhere.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

find_package(Threads REQUIRED)
set(_win "${PROJECT_SOURCE_DIR}/src/platform/windows")

# common: the portable sources as on Linux; the files named after a Linux library
# (*_sodium, *_curl, *_icu, *_posix) are replaced by the Windows layer's BCrypt, WinHTTP,
# NLS and file functions.
file(GLOB _common_sources "${PROJECT_SOURCE_DIR}/src/common/*.cpp")
list(FILTER _common_sources EXCLUDE REGEX "_(sodium|curl|icu|posix)\\.cpp$")
list(SORT _common_sources)
vesko_module(vesko_common
  SOURCES
    ${_common_sources}
    ${_win}/crypto_windows.cpp
    ${_win}/files_windows.cpp
    ${_win}/http_client_windows.cpp
    ${_win}/os_info_windows.cpp
    ${_win}/text_case_windows.cpp
    ${_win}/win_text.cpp
  DEPS vesko_win_headers vesko_win_sqlite Threads::Threads ws2_32 mswsock bcrypt winhttp user32 advapi32
  PRIVATE_DEPS ZLIB::ZLIB)

# The page bridge's portable core, for a webview backend of this system.
vesko_module(vesko_bridge_core SOURCES "${PROJECT_SOURCE_DIR}/src/platform/bridge_core.cpp" DEPS vesko_common)

vesko_module(vesko_platform_windows
  SOURCES
    ${_win}/console_windows.cpp
    ${_win}/desktop_windows.cpp
    ${_win}/installer_launcher_windows.cpp
    ${_win}/paths_windows.cpp
    ${_win}/pipe_windows.cpp
    ${_win}/process_probe_windows.cpp
    ${_win}/process_windows.cpp
    ${_win}/registry_windows.cpp
    ${_win}/secret_protector_windows.cpp
    ${_win}/single_instance_windows.cpp
    ${_win}/url_scheme_windows.cpp
    ${_win}/platform_factory_windows.cpp
  DEPS vesko_common
  PRIVATE_DEPS crypt32 shell32 ole32 advapi32 user32)

# Portable modules, from the same sources as on Linux.
set(_s "${PROJECT_SOURCE_DIR}/src")
# Feature folders whose CMake description holds for both systems.
foreach(_dir settings values)
  add_subdirectory(src/${_dir})
endforeach()
vesko_module(vesko_zip
  SOURCES ${_s}/assets/asset_util.cpp ${_s}/assets/deflate64.cpp ${_s}/assets/deflate64_fast.cpp
          ${_s}/assets/zip_reader.cpp ${_s}/assets/zip_stream.cpp
  DEPS vesko_common
  PRIVATE_DEPS ZLIB::ZLIB vesko_win_bz2 vesko_win_lzma vesko_win_zstd)
vesko_module(vesko_zip_extract SOURCES ${_s}/assets/zip_extract.cpp DEPS vesko_zip vesko_common)
vesko_module(vesko_trade_store SOURCES ${_s}/trade/trade_store.cpp DEPS vesko_common)
foreach(_dir trade account updates commands)
  add_subdirectory(src/${_dir})
endforeach()
include(src/context/context.cmake)
include(src/assets/asset_sync.cmake)
include(src/assets/images.cmake)

# The composition root and the executable, which runs the core without windows
# (VESKO_HEADLESS=1).
vesko_module(vesko_app
  SOURCES ${_s}/app/application.cpp ${_s}/app/setup_sequence.cpp ${_s}/app/splash_sequence.cpp
          ${_s}/app/startup.cpp ${_s}/app/startup_windows.cpp
  DEPS vesko_common vesko_context vesko_settings vesko_values vesko_trade vesko_account vesko_assets vesko_updates
       vesko_commands Threads::Threads)
add_executable(vesko ${_s}/app/main_windows.cpp ${_s}/app/app_main_windows.cpp)
target_link_libraries(vesko PRIVATE vesko_app vesko_platform_windows)
target_link_options(vesko PRIVATE -municode)
set_target_properties(vesko PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/app")

if(VESKO_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests/windows)
endif()
