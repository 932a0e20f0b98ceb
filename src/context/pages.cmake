# The embedded page table, the page permissions and the default window icon.

# vesko_embed_page_table(OUTPUT <file.cpp> NAME <function> [ROOT <dir>] [FILES <key>=<path>...])
# Generates a table source with tools/embed_pages; re-runs when any packed file changes
# and re-globs the folder when files are added or removed.
function(vesko_embed_page_table)
  cmake_parse_arguments(E "" "OUTPUT;NAME;ROOT" "FILES" ${ARGN})
  set(_deps "")
  set(_args --out "${E_OUTPUT}" --name "${E_NAME}")
  if(E_ROOT)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_ROOT}/*")
    list(APPEND _deps ${_found})
    list(APPEND _args --root "${E_ROOT}")
  endif()
  foreach(_f IN LISTS E_FILES)
    string(FIND "${_f}" "=" _eq)
    math(EXPR _start "${_eq} + 1")
    string(SUBSTRING "${_f}" ${_start} -1 _path)
    list(APPEND _deps "${_path}")
    list(APPEND _args --file "${_f}")
  endforeach()
  add_custom_command(OUTPUT "${E_OUTPUT}"
    COMMAND "$<TARGET_FILE:vesko_embed_pages>" ${_args}
    DEPENDS vesko_embed_pages ${_deps}
    COMMENT "Packing pages into ${E_NAME}"
    VERBATIM)
endfunction()

set(_vesko_pages_gen "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${_vesko_pages_gen}")

# The charting library comes from node_modules; both pages that use it name their own copy.
set(_vesko_page_extras "")
set(_vesko_apex "${PROJECT_SOURCE_DIR}/node_modules/apexcharts/dist/apexcharts.min.js")
if(EXISTS "${_vesko_apex}")
  list(APPEND _vesko_page_extras "/apexcharts.min.js=${_vesko_apex}" "/dashboard/apexcharts.min.js=${_vesko_apex}")
endif()
# The fonts come from node_modules/@fontsource; src-ui/fonts/geist.css names every file
# the pages use, and each is packed as /fonts/<file>.
set(_vesko_font_css "${PROJECT_SOURCE_DIR}/src-ui/fonts/geist.css")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vesko_font_css}")
file(READ "${_vesko_font_css}" _vesko_font_sheet)
string(REGEX MATCHALL "url\\([a-z0-9-]+\\.woff2\\)" _vesko_font_urls "${_vesko_font_sheet}")
foreach(_url IN LISTS _vesko_font_urls)
  string(REGEX REPLACE "^url\\(([a-z0-9-]+\\.woff2)\\)$" "\\1" _font "${_url}")
  if(_font MATCHES "^geist-mono-")
    set(_pkg "geist-mono")
  else()
    set(_pkg "geist")
  endif()
  set(_font_path "${PROJECT_SOURCE_DIR}/node_modules/@fontsource/${_pkg}/files/${_font}")
  if(NOT EXISTS "${_font_path}")
    message(FATAL_ERROR "font file missing: ${_font_path} (run scripts/install-deps.sh)")
  endif()
  list(APPEND _vesko_page_extras "/fonts/${_font}=${_font_path}")
endforeach()
vesko_embed_page_table(OUTPUT "${_vesko_pages_gen}/embedded_pages.cpp" NAME embedded_asset_table
  ROOT "${PROJECT_SOURCE_DIR}/src-ui" FILES ${_vesko_page_extras})
vesko_embed_page_table(OUTPUT "${_vesko_pages_gen}/embedded_icon.cpp" NAME embedded_icon_table
  FILES "/icon.png=${PROJECT_SOURCE_DIR}/icons/icon.png")

# Lookup, serving and the rest, without a table (tests bring their own tables).
vesko_module(vesko_pages_core
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/pages.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/permissions.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/icon.cpp"
    "${_vesko_pages_gen}/embedded_icon.cpp"
  DEPS vesko_common
  PRIVATE_DEPS dep::brotlidec dep::png)

# The application's pages.
vesko_module(vesko_pages
  SOURCES
    "${_vesko_pages_gen}/embedded_pages.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/pages_context.cpp"
  DEPS vesko_pages_core vesko_context)
