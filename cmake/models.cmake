# Model downloads and the update check: libcurl for HTTP(S) (net/), libsodium for the SHA-256 check.
pkg_check_modules(QUILLET_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(quillet_backend PUBLIC PkgConfig::QUILLET_CURL PkgConfig::QUILLET_SODIUM)
