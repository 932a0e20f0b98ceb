# The page packing tool, for the build machine (see embed_pages/CMakeLists.txt).
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/embed_pages")
else()
  include(ExternalProject)
  set(_embed_host "${CMAKE_BINARY_DIR}/host/embed_pages")
  ExternalProject_Add(vesko_embed_pages_host
    SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/embed_pages"
    BINARY_DIR "${_embed_host}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${_embed_host}/vesko_embed_pages"
    BUILD_ALWAYS OFF)
  add_executable(vesko_embed_pages IMPORTED GLOBAL)
  set_target_properties(vesko_embed_pages PROPERTIES IMPORTED_LOCATION "${_embed_host}/vesko_embed_pages")
  add_dependencies(vesko_embed_pages vesko_embed_pages_host)
endif()
