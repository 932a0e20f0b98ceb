# The item image catalog (the map the value commands and the image scheme read) and, on
# top of it, the image downloads (catalog task, badge bundle) and the item-img scheme.
vesko_module(vesko_asset_catalog
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/asset_catalog.cpp"
  DEPS vesko_zip vesko_common)

# The assets feature module (bundles, pictures and their commands) comes with them.
vesko_module(vesko_assets
  SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/catalog_sync.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/badges.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/image_scheme.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/assets_module.cpp"
  DEPS vesko_asset_catalog vesko_asset_sync vesko_zip_extract vesko_values vesko_common)
