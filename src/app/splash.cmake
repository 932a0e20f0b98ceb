# The splash sequence and the settings push: plain code over the window host.
vesko_module(vesko_splash
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/splash_sequence.cpp"
  DEPS vesko_asset_sync vesko_settings vesko_common Threads::Threads)
