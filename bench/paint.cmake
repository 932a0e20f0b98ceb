# From an engine line to the overlay's next frame with the update, against the same page
# updated by a bare script (under xvfb-run; not a test).
if(VESKO_BUILD_GUI)
  add_executable(paint_bench "${CMAKE_CURRENT_LIST_DIR}/paint/paint_bench.cpp")
  target_include_directories(paint_bench PRIVATE "${PROJECT_SOURCE_DIR}/src")
  pkg_check_modules(PAINT_BENCH_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  target_link_libraries(paint_bench PRIVATE PkgConfig::PAINT_BENCH_GUI vesko_shell_main vesko_shell_test_driver vesko_trade vesko_platform_trade)
  target_compile_definitions(paint_bench PRIVATE VESKO_CONTRACT_DIR="${PROJECT_SOURCE_DIR}/tests/contract")
endif()
