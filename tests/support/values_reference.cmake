# The plain reference of the values commands' item list, for the tests that compare the
# memo with it (never part of the product).
vesko_module(vesko_values_reference
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/values_items_reference.cpp"
  DEPS vesko_values vesko_common)
target_include_directories(vesko_values_reference PRIVATE "${PROJECT_SOURCE_DIR}/tests")
