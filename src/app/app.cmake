# The application library (everything but main, so tests link it) and the executable.
vesko_module(vesko_app
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/setup.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/startup.cpp"
  DEPS vesko_common vesko_context vesko_settings vesko_platform_core Threads::Threads)
# The shared parts that AppState holds, once their modules exist.
foreach(_part vesko_values vesko_trade vesko_assets)
  if(TARGET ${_part})
    target_link_libraries(vesko_app PUBLIC ${_part})
  endif()
endforeach()
