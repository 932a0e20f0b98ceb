# The start-at-login entry (XDG autostart).
vesko_module(vesko_platform_autostart
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/autostart_linux.cpp"
  DEPS vesko_common)
