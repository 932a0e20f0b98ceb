# The application executable: main and the composition root over every module, with the
# window shell where the build has one (elsewhere only VESKO_HEADLESS=1 runs).
add_executable(vesko
  "${CMAKE_CURRENT_LIST_DIR}/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/app_main.cpp")
target_link_libraries(vesko PRIVATE vesko_app vesko_overlay vesko_splash vesko_platform_factory)
if(TARGET vesko_shell_main)
  target_link_libraries(vesko PRIVATE vesko_shell_main)
else()
  target_sources(vesko PRIVATE "${CMAKE_CURRENT_LIST_DIR}/no_shell.cpp")
endif()
set_target_properties(vesko PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
if(VESKO_OS STREQUAL "windows")
  # A GUI program with its manifest, icon and version, and its per-user installer.
  vesko_windows_program(vesko)
  vesko_windows_installer(vesko)
endif()
