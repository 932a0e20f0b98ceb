# Linux paths, secret protection, the update framework of installed copies and installer launcher.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
vesko_module(vesko_platform_core
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/paths_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/secret_protector_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/installer_launcher_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/update_framework_linux.cpp"
  DEPS vesko_common
  PRIVATE_DEPS PkgConfig::LIBSECRET dep::gio vesko_platform_restart vesko_platform_urlscheme)
