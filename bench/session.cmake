# Memory over a sped-up trading session on the real application (under Xvfb; not a test).
if(VESKO_BUILD_GUI)
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  pkg_check_modules(SESSION_BENCH_LZMA REQUIRED IMPORTED_TARGET liblzma)
  pkg_check_modules(SESSION_BENCH_ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_executable(session_bench ${CMAKE_CURRENT_LIST_DIR}/session/session_bench.cpp)
  target_include_directories(session_bench PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(session_bench PRIVATE vesko_common vesko_desktop_session benchmark::benchmark ZLIB::ZLIB BZip2::BZip2
    PkgConfig::SESSION_BENCH_LZMA PkgConfig::SESSION_BENCH_ZSTD)
  add_dependencies(session_bench vesko fake_vendor vesko_fake_engine)
  target_compile_definitions(session_bench PRIVATE
    VESKO_APP_BINARY="$<TARGET_FILE:vesko>"
    VESKO_FAKE_VENDOR_BINARY="$<TARGET_FILE:fake_vendor>"
    VESKO_FAKE_ENGINE_PATH="$<TARGET_FILE:vesko_fake_engine>"
    VESKO_CONTRACT_EVENTS_DIR="${PROJECT_SOURCE_DIR}/tests/contract/events")
endif()
