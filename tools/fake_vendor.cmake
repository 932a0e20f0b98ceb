# The fake vendor service: an object library (so every route file's registration is kept)
# and the program. Route groups are the *_routes.cpp files in tools/fake_vendor.
file(GLOB _fake_vendor_routes "${CMAKE_CURRENT_SOURCE_DIR}/fake_vendor/*_routes.cpp")
list(SORT _fake_vendor_routes)
add_library(vesko_fake_vendor OBJECT
  fake_vendor/fake_vendor.cpp fake_vendor/fixtures.cpp fake_vendor/image_fixtures.cpp ${_fake_vendor_routes})
target_include_directories(vesko_fake_vendor PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(vesko_fake_vendor PUBLIC vesko_common dep::httplib dep::zlib)
add_executable(fake_vendor fake_vendor/main.cpp)
target_link_libraries(fake_vendor PRIVATE vesko_fake_vendor)
