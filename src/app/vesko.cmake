# The application executable: main and the composition root over every module.
add_executable(vesko
  "${CMAKE_CURRENT_LIST_DIR}/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/app_main.cpp")
target_link_libraries(vesko PRIVATE
  vesko_app vesko_shell_main vesko_overlay vesko_splash vesko_platform_core vesko_platform_trade
  vesko_platform_probe vesko_platform_urlscheme vesko_platform_restart vesko_platform_autostart)
set_target_properties(vesko PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
