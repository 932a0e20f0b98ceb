# The windows' memory, first painted splash and first shows (under an Xvfb of its own;
# not a test).
if(VESKO_BUILD_GUI)
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  pkg_check_modules(WINDOWS_BENCH_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 liblzma libzstd)
  add_executable(windows_bench ${CMAKE_CURRENT_LIST_DIR}/windows/windows_bench.cpp)
  target_include_directories(windows_bench PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(windows_bench PRIVATE vesko_shell_main vesko_shell_test_driver vesko_updates vesko_common
    vesko_desktop_session PkgConfig::WINDOWS_BENCH_GUI ZLIB::ZLIB BZip2::BZip2)
  add_dependencies(windows_bench vesko fake_vendor vesko_fake_engine)
  target_compile_definitions(windows_bench PRIVATE
    VESKO_APP_BINARY="$<TARGET_FILE:vesko>"
    VESKO_FAKE_VENDOR_BINARY="$<TARGET_FILE:fake_vendor>"
    VESKO_FAKE_ENGINE_PATH="$<TARGET_FILE:vesko_fake_engine>"
    VESKO_CONTRACT_DIR="${PROJECT_SOURCE_DIR}/tests/contract")
endif()
