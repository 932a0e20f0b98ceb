# A stand-in for the trade engine, for tests and local trials. It keeps the engine's file
# name so the normal search finds it. Its transport is the system's: a Unix socket, or a
# named pipe on Windows.
vesko_os_sources(_fake_engine_sources
  ${CMAKE_CURRENT_LIST_DIR}/fake_engine/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_engine/transport_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_engine/transport_windows.cpp)
add_executable(vesko_fake_engine ${_fake_engine_sources})
target_link_libraries(vesko_fake_engine PRIVATE vesko_common Threads::Threads)
# (The Windows tree adds ".exe" itself.)
set_target_properties(vesko_fake_engine PROPERTIES
  OUTPUT_NAME "ZavazEdizez$<$<NOT:$<PLATFORM_ID:Windows>>:.exe>"
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools/fake_engine/native-backend")
