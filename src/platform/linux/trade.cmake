# Linux process spawning and the engine's local socket.
vesko_module(vesko_platform_trade
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/process_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_linux.cpp
  DEPS vesko_common Threads::Threads)
