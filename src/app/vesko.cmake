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

# The installed copy on Linux (see platform/linux/update_framework_linux.h for its layout):
# <prefix>/lib/vesko/<version>/bin/vesko with its icon, the marker in <prefix>/lib/vesko,
# and the program's own install hook, which makes the version current, links
# <prefix>/bin/vesko to `current` and writes the desktop entry.
if(VESKO_OS STREQUAL "linux")
  set(_vesko_version_dir "lib/vesko/${VESKO_VERSION}")
  install(PROGRAMS "$<TARGET_FILE:vesko>" DESTINATION "${_vesko_version_dir}/bin")
  install(FILES "${PROJECT_SOURCE_DIR}/icons/icon.png" DESTINATION "${_vesko_version_dir}/share" RENAME vesko.png)
  install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vesko\")
    file(WRITE \"\${_root}/.vesko-install\" \"An installed copy of VESKO; scripts/uninstall.sh removes it.\\n\")
    execute_process(COMMAND \"\${_root}/${VESKO_VERSION}/bin/vesko\" --vesko-hook install \"${VESKO_VERSION}\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"the installed program's install hook failed (\${_rc})\")
    endif()")
endif()
