# The composition root (everything but main, so tests link it) and the executable.
vesko_module(vesko_app
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/application.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/startup.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/startup_posix.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/startup_windows.cpp"
  DEPS vesko_common vesko_context vesko_settings vesko_values vesko_trade vesko_account vesko_assets vesko_updates vesko_commands
       Threads::Threads)
