# Extraction throughput of the zip reader against bsdtar and unzip (a plain program;
# not run by ctest). Run: <build>/bench/zip_extract_bench [MiB]
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(ZIPBENCH_LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZIPBENCH_ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_executable(zip_extract_bench "${CMAKE_CURRENT_LIST_DIR}/zip/zip_extract_bench.cpp")
target_include_directories(zip_extract_bench PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(zip_extract_bench PRIVATE vesko_zip_extract ZLIB::ZLIB BZip2::BZip2
                      PkgConfig::ZIPBENCH_LZMA PkgConfig::ZIPBENCH_ZSTD)
