# The desktop application: the GTK/WebKit shell, its embedded interface and the entry.

pkg_check_modules(QUILLET_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 epoxy)
pkg_check_modules(QUILLET_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(QUILLET_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(QUILLET_SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

# The shell's logic that needs no GTK (policy, grants, embedded-file lookup, store files, the
# window's saved geometry, the main-thread queue on GLib alone, the local-file server on
# libsoup), so that the tests can use it.
add_library(quillet_shell_core STATIC
  src/shell/app_context.cpp src/shell/embedded_files.cpp src/shell/security.cpp src/shell/kv_store.cpp src/shell/main_queue.cpp
  src/shell/window_state.cpp
  src/shell/file_server.cpp)
target_compile_options(quillet_shell_core PRIVATE ${QUILLET_WARNINGS})
target_compile_definitions(quillet_shell_core PRIVATE QUILLET_APP_VERSION="${PROJECT_VERSION}"
  QUILLET_UPDATER_ENDPOINT="${QUILLET_UPDATER_ENDPOINT}" QUILLET_UPDATER_PUBKEY="${QUILLET_UPDATER_PUBKEY}")
target_link_libraries(quillet_shell_core PUBLIC quillet_backend PkgConfig::QUILLET_BROTLI PkgConfig::QUILLET_GLIB
  PkgConfig::QUILLET_SOUP PkgConfig::QUILLET_SODIUM)

# Build-time tool: the built interface compressed into a C++ table.
add_executable(embed_ui tools/embed_ui.cpp)
set_target_properties(embed_ui PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_compile_options(embed_ui PRIVATE ${QUILLET_WARNINGS})
target_link_libraries(embed_ui PRIVATE PkgConfig::QUILLET_BROTLI PkgConfig::QUILLET_SODIUM)

set(QUILLET_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(QUILLET_UI_TABLE ${CMAKE_BINARY_DIR}/generated/ui_files.cpp)
file(GLOB_RECURSE QUILLET_UI_DIST_FILES CONFIGURE_DEPENDS ${QUILLET_UI_DIST}/*)
add_custom_command(OUTPUT ${QUILLET_UI_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_ui ${QUILLET_UI_DIST} ${QUILLET_UI_TABLE}
  DEPENDS embed_ui ${QUILLET_UI_DIST_FILES}
  COMMENT "Embedding the built interface")
add_library(quillet_ui_files STATIC ${QUILLET_UI_TABLE})
target_link_libraries(quillet_ui_files PUBLIC quillet_shell_core)

add_executable(quillet
  src/shell/main.cpp src/shell/bridge.cpp src/shell/file_drop.cpp src/shell/menu.cpp
  src/shell/operations.cpp src/shell/dialog_operations.cpp src/shell/file_operations.cpp
  src/shell/store_operations.cpp src/shell/window_operations.cpp src/shell/automation_operations.cpp
  src/shell/window.cpp src/shell/gl_renderer.cpp)
target_compile_options(quillet PRIVATE ${QUILLET_WARNINGS})
target_link_libraries(quillet PRIVATE quillet_ui_files quillet_shell_core quillet_backend
  PkgConfig::QUILLET_GTK PkgConfig::QUILLET_SODIUM)
