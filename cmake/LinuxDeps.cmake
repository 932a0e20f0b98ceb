# The libraries of the Linux tree, from Debian's packages, under the names the module and
# test folders link (dep::<name>, see vesko_provide in cmake/Modules.cmake). Libraries only
# the Linux platform layer uses (GTK, WebKit, libsecret, GLib) are found in its folder;
# GIO also here, as its tests talk D-Bus with it.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

vesko_provide(json nlohmann_json::nlohmann_json)
vesko_provide(zlib ZLIB::ZLIB)
vesko_provide(bzip2 BZip2::BZip2)
vesko_provide(lzma PkgConfig::LZMA)
vesko_provide(zstd PkgConfig::ZSTD)
vesko_provide(sqlite3 PkgConfig::SQLITE3)
vesko_provide(brotlidec PkgConfig::BROTLIDEC)
vesko_provide(brotlienc PkgConfig::BROTLIENC)
vesko_provide(png PkgConfig::PNG)
vesko_provide(httplib PkgConfig::CPPHTTPLIB)
# The Linux halves of common: hashing and secret boxes, HTTP, case folding.
vesko_provide(sodium PkgConfig::SODIUM)
vesko_provide(curl PkgConfig::CURL)
vesko_provide(icu ICU::uc)
vesko_provide(gio PkgConfig::GIO)

if(VESKO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
