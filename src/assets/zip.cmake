# The zip container reader with its codecs, and the shared asset helpers it uses.
vesko_module(vesko_zip
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/asset_util.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/deflate64_fast.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/zip_reader.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/zip_stream.cpp"
  DEPS vesko_common
  PRIVATE_DEPS dep::zlib dep::bzip2 dep::lzma dep::zstd)

# Safe extraction on top of the reader.
vesko_module(vesko_zip_extract
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/zip_extract.cpp"
  DEPS vesko_zip vesko_common)
