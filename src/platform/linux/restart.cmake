# Restarting the application (a new process that waits for this one to let go).
vesko_module(vesko_platform_restart
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/restart_linux.cpp"
  DEPS vesko_common)
