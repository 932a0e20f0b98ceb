# Serving one cached picture through the item-img scheme against reading the same file
# from disk (the floor), interleaved in one run (not run as a test).
add_executable(images_bench "${CMAKE_CURRENT_LIST_DIR}/images/images_bench.cpp")
target_include_directories(images_bench PRIVATE "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(images_bench PRIVATE vesko_assets vesko_fake_vendor benchmark::benchmark)
