# run_shell: the desktop shell's assembly and main loop (on Windows the Win32 shell, which
# needs none of the GTK/WebKit libraries, is always built).
if(VESKO_BUILD_GUI OR VESKO_OS STREQUAL "windows")
  vesko_module(vesko_shell_main
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/shell_main.cpp"
    DEPS vesko_shell vesko_platform_factory vesko_pages vesko_overlay vesko_context vesko_common)
endif()
