# The zip container reader with its codecs, and the shared asset helpers it uses.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

vesko_module(vesko_zip
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/asset_util.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/deflate64.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/deflate64_fast.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/zip_stream.cpp"
  PRIVATE_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::LZMA PkgConfig::ZSTD)

# Safe extraction on top of the reader.
vesko_module(vesko_zip_extract
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/zip_extract.cpp"
  DEPS vesko_zip vesko_common)
