# Load on the real application under Xvfb: a short stream in every run; the full one
# (60,000 lines at 1,000 a second, 30 s idle) through scripts/load-full.sh.
if(VESKO_BUILD_GUI)
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  pkg_check_modules(APP_LOAD_LZMA REQUIRED IMPORTED_TARGET liblzma)
  pkg_check_modules(APP_LOAD_ZSTD REQUIRED IMPORTED_TARGET libzstd)
  vesko_test(reliability_app_load_test
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/app_load_test.cpp"
    DEPS vesko_common vesko_desktop_session ZLIB::ZLIB BZip2::BZip2 PkgConfig::APP_LOAD_LZMA PkgConfig::APP_LOAD_ZSTD
    LABELS reliability gui
    TIMEOUT 600)
  add_dependencies(reliability_app_load_test vesko fake_vendor vesko_fake_engine)
  target_compile_definitions(reliability_app_load_test PRIVATE
    VESKO_APP_BINARY="$<TARGET_FILE:vesko>"
    VESKO_FAKE_VENDOR_BINARY="$<TARGET_FILE:fake_vendor>"
    VESKO_FAKE_ENGINE_PATH="$<TARGET_FILE:vesko_fake_engine>"
    VESKO_CONTRACT_EVENTS_DIR="${PROJECT_SOURCE_DIR}/tests/contract/events")
endif()
