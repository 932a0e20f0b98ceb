# Whether a named process runs (the game client check).
vesko_module(vesko_platform_probe
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/process_probe_linux.cpp"
  DEPS vesko_common)
