# The factory of the Linux platform services (platform/platform_factory.h).
vesko_module(vesko_platform_factory
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/platform_factory_linux.cpp"
  DEPS vesko_common
  PRIVATE_DEPS vesko_platform_core vesko_platform_trade vesko_platform_probe vesko_platform_urlscheme
               vesko_platform_restart vesko_platform_autostart vesko_platform_instance)
