# Libraries of the Windows build. Debian ships SQLite and the compression libraries for
# Linux only, so they are compiled here from Debian's source packages (fetched by
# scripts/install-deps.sh); zlib comes from libz-mingw-w64-dev, nlohmann-json and Asio are
# headers. Each is built once per build folder, as ordinary targets, so Ninja builds them in
# parallel with everything else. Only the parts the core uses are compiled. Every library is
# linked statically: Windows ships none of them, and the executables run without a DLL of
# their own beside them.

set(VESKO_WINDOWS_SOURCES "$ENV{VESKO_WINDOWS_SOURCES}" CACHE PATH "Unpacked Debian source packages")
if(NOT VESKO_WINDOWS_SOURCES)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(VESKO_WINDOWS_SOURCES "$ENV{XDG_CACHE_HOME}/vesko/windows-sources" CACHE PATH "" FORCE)
  else()
    set(VESKO_WINDOWS_SOURCES "$ENV{HOME}/.cache/vesko/windows-sources" CACHE PATH "" FORCE)
  endif()
endif()
set(_src "${VESKO_WINDOWS_SOURCES}")
foreach(_pkg sqlite3 libzstd bzip2 xz-utils brotli libpng1.6 cpp-httplib)
  if(NOT EXISTS "${_src}/${_pkg}.ready")
    message(FATAL_ERROR "The ${_pkg} sources are missing in ${_src}: run scripts/install-deps.sh")
  endif()
endforeach()

# Third-party code is compiled as it is; its warnings are not ours.
function(_vesko_third_party target)
  target_compile_options(${target} PRIVATE -w)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# Header-only libraries: a folder holding only them, so the host's /usr/include is never
# searched by the cross compiler.
set(_shim "${CMAKE_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${_shim}")
foreach(_h asio asio.hpp nlohmann)
  if(NOT EXISTS "${_shim}/${_h}")
    file(CREATE_LINK "/usr/include/${_h}" "${_shim}/${_h}" SYMBOLIC)
  endif()
endforeach()
add_library(vesko_win_headers INTERFACE)
target_include_directories(vesko_win_headers SYSTEM INTERFACE "${_shim}")
target_compile_definitions(vesko_win_headers INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
add_library(nlohmann_json::nlohmann_json ALIAS vesko_win_headers)

# zlib (Debian's mingw-w64 build): its static archive, not the import library of zlib1.dll.
# A build folder configured before this rule may still hold the import library in its cache.
foreach(_v ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG)
  if(${_v} MATCHES "\\.dll\\.a$")
    unset(${_v} CACHE)
  endif()
endforeach()
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# cpp-httplib for the test peers: the header-only form of Debian's source package (the
# Linux package splits it into a shared library).
add_library(vesko_win_httplib INTERFACE)
target_include_directories(vesko_win_httplib SYSTEM INTERFACE "${_src}/cpp-httplib")
target_compile_definitions(vesko_win_httplib INTERFACE CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_KEEPALIVE_TIMEOUT_SECOND=1)
target_link_libraries(vesko_win_httplib INTERFACE ZLIB::ZLIB ws2_32 crypt32)

# SQLite: the amalgamation is generated from the source tree with the host's compiler and
# tclsh, once per build folder.
set(_sqlite_gen "${CMAKE_BINARY_DIR}/third_party/sqlite")
if(NOT EXISTS "${_sqlite_gen}/sqlite3.c")
  file(MAKE_DIRECTORY "${_sqlite_gen}")
  message(STATUS "Generating the SQLite amalgamation")
  execute_process(
    COMMAND env -u CC -u CFLAGS "${_src}/sqlite3/configure" --disable-tcl --disable-readline
    WORKING_DIRECTORY "${_sqlite_gen}" OUTPUT_QUIET ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    execute_process(COMMAND make -j4 sqlite3.c WORKING_DIRECTORY "${_sqlite_gen}"
      OUTPUT_QUIET ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  endif()
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_sqlite_gen}/sqlite3.c")
    message(FATAL_ERROR "Cannot generate the SQLite amalgamation: ${_err}")
  endif()
endif()
add_library(vesko_win_sqlite STATIC "${_sqlite_gen}/sqlite3.c")
target_include_directories(vesko_win_sqlite SYSTEM PUBLIC "${_sqlite_gen}")
target_compile_definitions(vesko_win_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=1 SQLITE_ENABLE_FTS5 SQLITE_ENABLE_JSON1)
_vesko_third_party(vesko_win_sqlite)

# zstd (the tests' archive builder compresses; the linker keeps only what a program uses).
set(_zstd "${_src}/libzstd/lib")
file(GLOB _zstd_compress "${_zstd}/compress/*.c")
add_library(vesko_win_zstd STATIC ${_zstd_compress}
  ${_zstd}/common/pool.c ${_zstd}/common/threading.c
  ${_zstd}/common/debug.c ${_zstd}/common/entropy_common.c ${_zstd}/common/error_private.c
  ${_zstd}/common/fse_decompress.c ${_zstd}/common/xxhash.c ${_zstd}/common/zstd_common.c
  ${_zstd}/decompress/huf_decompress.c ${_zstd}/decompress/zstd_ddict.c
  ${_zstd}/decompress/zstd_decompress.c ${_zstd}/decompress/zstd_decompress_block.c)
target_include_directories(vesko_win_zstd SYSTEM PUBLIC "${_zstd}")
target_compile_definitions(vesko_win_zstd PRIVATE ZSTD_DISABLE_ASM=1 ZSTD_MULTITHREAD=0)
_vesko_third_party(vesko_win_zstd)

# bzip2.
set(_bz "${_src}/bzip2")
add_library(vesko_win_bz2 STATIC
  ${_bz}/blocksort.c ${_bz}/huffman.c ${_bz}/crctable.c ${_bz}/randtable.c
  ${_bz}/compress.c ${_bz}/decompress.c ${_bz}/bzlib.c)
target_include_directories(vesko_win_bz2 SYSTEM PUBLIC "${_bz}")
_vesko_third_party(vesko_win_bz2)

# Brotli: the decoder (the pages are packed on the build machine).
set(_br "${_src}/brotli/c")
add_library(vesko_win_brotlidec STATIC
  ${_br}/common/constants.c ${_br}/common/context.c ${_br}/common/dictionary.c
  ${_br}/common/platform.c ${_br}/common/transform.c
  ${_br}/dec/bit_reader.c ${_br}/dec/decode.c ${_br}/dec/huffman.c ${_br}/dec/state.c)
target_include_directories(vesko_win_brotlidec SYSTEM PUBLIC "${_br}/include")
_vesko_third_party(vesko_win_brotlidec)

# libpng (reading), over zlib.
set(_png "${_src}/libpng1.6")
set(_png_gen "${CMAKE_BINARY_DIR}/third_party/png")
file(MAKE_DIRECTORY "${_png_gen}")
configure_file("${_png}/scripts/pnglibconf.h.prebuilt" "${_png_gen}/pnglibconf.h" COPYONLY)
add_library(vesko_win_png STATIC
  ${_png}/png.c ${_png}/pngerror.c ${_png}/pngget.c ${_png}/pngmem.c ${_png}/pngpread.c
  ${_png}/pngread.c ${_png}/pngrio.c ${_png}/pngrtran.c ${_png}/pngrutil.c ${_png}/pngset.c
  ${_png}/pngtrans.c ${_png}/pngwio.c ${_png}/pngwrite.c ${_png}/pngwtran.c ${_png}/pngwutil.c)
target_include_directories(vesko_win_png SYSTEM PUBLIC "${_png}" "${_png_gen}")
target_compile_definitions(vesko_win_png PRIVATE PNG_ARM_NEON_OPT=0 PNG_INTEL_SSE_OPT=0)
target_link_libraries(vesko_win_png PUBLIC ZLIB::ZLIB)
_vesko_third_party(vesko_win_png)

# liblzma, with xz's own CMake description (its configuration checks are many); only the
# library target is built.
include(ExternalProject)
set(_lzma_bin "${CMAKE_BINARY_DIR}/third_party/lzma")
ExternalProject_Add(vesko_win_lzma_build
  SOURCE_DIR "${_src}/xz-utils"
  BINARY_DIR "${_lzma_bin}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DCMAKE_C_FLAGS=-w
    -DENABLE_NLS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build . --target liblzma
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${_lzma_bin}/liblzma.a"
  UPDATE_DISCONNECTED ON)
add_library(vesko_win_lzma STATIC IMPORTED GLOBAL)
set_target_properties(vesko_win_lzma PROPERTIES IMPORTED_LOCATION "${_lzma_bin}/liblzma.a")
target_include_directories(vesko_win_lzma INTERFACE "${_src}/xz-utils/src/liblzma/api")
target_compile_definitions(vesko_win_lzma INTERFACE LZMA_API_STATIC)
add_dependencies(vesko_win_lzma vesko_win_lzma_build)

# GoogleTest from Debian's source copy.
if(VESKO_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/third_party/googletest" EXCLUDE_FROM_ALL)
  foreach(_t gtest gtest_main gmock gmock_main)
    _vesko_third_party(${_t})
  endforeach()
  foreach(_t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
endif()

# Under the names the module and test folders link (see vesko_provide in cmake/Modules.cmake).
vesko_provide(json vesko_win_headers)
vesko_provide(zlib ZLIB::ZLIB)
vesko_provide(bzip2 vesko_win_bz2)
vesko_provide(lzma vesko_win_lzma)
vesko_provide(zstd vesko_win_zstd)
vesko_provide(sqlite3 vesko_win_sqlite)
vesko_provide(brotlidec vesko_win_brotlidec)
vesko_provide(png vesko_win_png)
vesko_provide(httplib vesko_win_httplib)
