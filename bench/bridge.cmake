# The page bridge's round trip in a real webview (run under xvfb-run; not a test).
if(VESKO_BUILD_GUI)
  set(_bridge_bench_gen "${CMAKE_CURRENT_BINARY_DIR}/bridge_generated")
  file(MAKE_DIRECTORY "${_bridge_bench_gen}")
  vesko_embed_page_table(OUTPUT "${_bridge_bench_gen}/bridge_bench_pages.cpp" NAME bridge_bench_pages
    ROOT "${CMAKE_CURRENT_LIST_DIR}/bridge/pages")
  add_executable(bridge_bench "${CMAKE_CURRENT_LIST_DIR}/bridge/bridge_bench.cpp"
    "${_bridge_bench_gen}/bridge_bench_pages.cpp")
  target_include_directories(bridge_bench PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tools")
  pkg_check_modules(BRIDGE_BENCH_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(bridge_bench PRIVATE PkgConfig::BRIDGE_BENCH_GUI vesko_shell_main vesko_shell_test_driver vesko_commands vesko_settings
                        vesko_values vesko_fake_vendor)
endif()
