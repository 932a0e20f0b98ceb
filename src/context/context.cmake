# The built-in application configuration. The identity and version come from
# app.config.json (checked by cmake/AppConfig.cmake) through a generated header.
set(_vesko_context_gen "${CMAKE_CURRENT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/app_config.h.in" "${_vesko_context_gen}/context/app_config.h" @ONLY)
vesko_module(vesko_context
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/configured_version.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/context.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/semver.cpp"
  DEPS vesko_common)
target_include_directories(vesko_context PRIVATE "${_vesko_context_gen}")
