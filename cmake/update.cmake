# The update client: manifest, minisign check (libsodium), package install (libarchive).
# Its core needs no GTK, so the tests reach it; the shell's operations sit on top of it.
pkg_check_modules(QUILLET_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
file(GLOB QUILLET_UPDATE_SOURCES CONFIGURE_DEPENDS src/update/*.cpp)
add_library(quillet_update STATIC ${QUILLET_UPDATE_SOURCES})
target_compile_options(quillet_update PRIVATE ${QUILLET_WARNINGS})
target_link_libraries(quillet_update PUBLIC quillet_backend PkgConfig::QUILLET_ARCHIVE)

target_sources(quillet PRIVATE src/shell/update_operations.cpp)
target_link_libraries(quillet PRIVATE quillet_update)

# For the update window check: the same application reporting the next minor version, to
# be published as the update the installed one finds.
if(QUILLET_BUILD_TESTS)
  math(EXPR QUILLET_NEXT_MINOR "${PROJECT_VERSION_MINOR} + 1")
  set(QUILLET_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${QUILLET_NEXT_MINOR}.0")
  set(QUILLET_NEXT_CONTEXT ${CMAKE_BINARY_DIR}/generated/app_context_next_version.cpp)
  file(CONFIGURE OUTPUT ${QUILLET_NEXT_CONTEXT} CONTENT
    "#define QUILLET_APP_VERSION \"${QUILLET_NEXT_VERSION}\"\n#include \"shell/app_context.cpp\"\n")
  add_executable(quillet_next_version $<TARGET_OBJECTS:quillet> ${QUILLET_NEXT_CONTEXT})
  target_compile_definitions(quillet_next_version PRIVATE
    QUILLET_UPDATER_ENDPOINT="${QUILLET_UPDATER_ENDPOINT}" QUILLET_UPDATER_PUBKEY="${QUILLET_UPDATER_PUBKEY}")
  target_link_libraries(quillet_next_version PRIVATE quillet_ui_files quillet_shell_core quillet_update quillet_backend
    PkgConfig::QUILLET_GTK PkgConfig::QUILLET_SODIUM)
endif()
