# The build tool that packs the page folder into a generated, Brotli-compressed table.
pkg_check_modules(VESKO_EMBED_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(vesko_embed_pages "${CMAKE_CURRENT_LIST_DIR}/embed_pages/embed_pages.cpp")
target_link_libraries(vesko_embed_pages PRIVATE PkgConfig::VESKO_EMBED_BROTLIENC)
