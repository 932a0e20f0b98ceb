# The desktop pieces for GUI and end-to-end tests: private bus, window manager, keyring,
# tray peer, and the window manager's view of the windows.
add_library(vesko_desktop_session STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop_session.cpp)
target_include_directories(vesko_desktop_session PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(vesko_desktop_session PUBLIC vesko_common)
