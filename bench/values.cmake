# Values benchmark: queries over a generated source of 20,000 items and a full refresh of
# 10 sources from the fake vendor service, with the read-and-parse baseline.
add_executable(values_bench "${CMAKE_CURRENT_LIST_DIR}/values/values_bench.cpp")
target_include_directories(values_bench PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(values_bench PRIVATE vesko_values vesko_asset_catalog vesko_fake_vendor benchmark::benchmark)
