# Versioned bundle sync (engine and models) over the safe extraction.
vesko_module(vesko_asset_sync
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/asset_sync.cpp"
  DEPS vesko_zip_extract vesko_common)

