# The desktop shell: the single-instance hand-over message, and the GTK/WebKit shell itself
# over the portable bridge core.
vesko_module(vesko_instance_args
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/instance_args_linux.cpp"
  DEPS vesko_common)

if(VESKO_BUILD_GUI)
  pkg_check_modules(VESKO_SHELL_GUI REQUIRED IMPORTED_TARGET
    gtk+-3.0 webkit2gtk-4.1>=2.40 ayatana-appindicator3-0.1 x11 xext gio-unix-2.0)
  vesko_module(vesko_shell_linux
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/shell_linux.cpp" "${CMAKE_CURRENT_LIST_DIR}/shell_events_linux.cpp"
            "${CMAKE_CURRENT_LIST_DIR}/tray_linux.cpp" "${CMAKE_CURRENT_LIST_DIR}/pointer_linux.cpp"
            "${CMAKE_CURRENT_LIST_DIR}/shell_bridge_linux.cpp" "${CMAKE_CURRENT_LIST_DIR}/shell_factory_linux.cpp"
    DEPS vesko_bridge_core vesko_event_delivery vesko_platform_core vesko_common Threads::Threads
    PRIVATE_DEPS PkgConfig::VESKO_SHELL_GUI)
  # The window shell of this OS under its portable name (platform/shell.h).
  add_library(vesko_shell ALIAS vesko_shell_linux)
endif()

# Test and benchmark programs drive the webviews through this; the application never links it.
if(VESKO_BUILD_GUI AND (VESKO_BUILD_TESTS OR VESKO_BUILD_BENCH))
  vesko_module(vesko_shell_test_driver
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/shell_test_driver.cpp"
    DEPS vesko_shell_linux
    PRIVATE_DEPS PkgConfig::VESKO_SHELL_GUI)
endif()
