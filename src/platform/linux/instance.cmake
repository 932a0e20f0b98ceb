# One running instance per user (a Unix socket watched on the GLib main loop, and the
# application's name on the session bus), and the headless wait, which runs that loop.
pkg_check_modules(VESKO_INSTANCE_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
vesko_module(vesko_platform_instance
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/single_instance_linux.cpp" "${CMAKE_CURRENT_LIST_DIR}/headless_loop_linux.cpp"
  DEPS vesko_instance_args vesko_common
  PRIVATE_DEPS PkgConfig::VESKO_INSTANCE_GLIB)
