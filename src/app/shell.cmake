# run_shell: the desktop shell's assembly and main loop.
if(VESKO_BUILD_GUI)
  vesko_module(vesko_shell_main
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/shell_main.cpp"
    DEPS vesko_shell vesko_platform_factory vesko_pages vesko_overlay vesko_context vesko_common)
endif()
