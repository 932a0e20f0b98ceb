# Pointer forwarding, the tray model and the set-up sequence: plain code over the
# platform interfaces.
vesko_module(vesko_overlay
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/pointer_forwarder.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/tray_menu.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/setup_sequence.cpp"
  DEPS vesko_trade vesko_common Threads::Threads)
