# A stand-in for the trade engine, for tests and local trials. It keeps the engine's file
# name so the normal search finds it.
add_executable(vesko_fake_engine ${CMAKE_CURRENT_LIST_DIR}/fake_engine/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_engine/transport_posix.cpp)
target_link_libraries(vesko_fake_engine PRIVATE vesko_common Threads::Threads)
set_target_properties(vesko_fake_engine PROPERTIES
  OUTPUT_NAME "ZavazEdizez.exe"
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools/fake_engine/native-backend")
