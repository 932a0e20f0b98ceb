# Test peers for the desktop integration: a tray host over D-Bus (status-notifier watcher
# and menu reader) and a plain X11 window standing in for the game's window.
pkg_check_modules(TRAY_PEER_GIO IMPORTED_TARGET gio-unix-2.0)
if(TRAY_PEER_GIO_FOUND)
  add_executable(vesko_tray_peer ${CMAKE_CURRENT_LIST_DIR}/tray_peer/main.cpp)
  target_link_libraries(vesko_tray_peer PRIVATE vesko_common PkgConfig::TRAY_PEER_GIO)
endif()

find_package(X11)
if(X11_FOUND)
  add_executable(vesko_stand_in_window ${CMAKE_CURRENT_LIST_DIR}/stand_in_window/main.cpp)
  target_link_libraries(vesko_stand_in_window PRIVATE X11::X11)
endif()
