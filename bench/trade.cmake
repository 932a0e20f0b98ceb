# Relay latency of the engine pipe (not run as a test).
if(VESKO_BUILD_BENCH)
  add_executable(trade_bench ${CMAKE_CURRENT_LIST_DIR}/trade/trade_bench.cpp)
  target_include_directories(trade_bench PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(trade_bench PRIVATE vesko_trade vesko_platform_trade)
endif()
