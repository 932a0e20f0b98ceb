# Linux paths, secret protection, the (absent) update framework and installer launcher.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
vesko_module(vesko_platform_core
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/paths_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/secret_protector_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/installer_launcher_linux.cpp"
  DEPS vesko_common
  PRIVATE_DEPS PkgConfig::LIBSECRET dep::gio)
