# The sign-in URL scheme's desktop entry and default-handler registration.
vesko_module(vesko_platform_urlscheme
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/url_scheme_linux.cpp"
  DEPS vesko_common)
