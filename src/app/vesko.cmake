# The application executable: main and the composition root over every module.
add_executable(vesko
  "${CMAKE_CURRENT_LIST_DIR}/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/app_main.cpp")
target_link_libraries(vesko PRIVATE
  vesko_app vesko_shell_main vesko_overlay vesko_splash
  vesko_platform_factory)
set_target_properties(vesko PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
