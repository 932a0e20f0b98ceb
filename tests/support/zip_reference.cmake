# The plain references of the zip reader, for the tests and the fuzzer that compare the
# streamed decoding with them (never part of the product): an entry decoded whole into
# memory, and the bit-at-a-time deflate64 inflater.
vesko_module(vesko_zip_reference
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/deflate64_reference.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/zip_read_reference.cpp"
  DEPS vesko_zip
  PRIVATE_DEPS dep::zlib dep::bzip2 dep::lzma dep::zstd)
target_include_directories(vesko_zip_reference PRIVATE "${PROJECT_SOURCE_DIR}/tests")
