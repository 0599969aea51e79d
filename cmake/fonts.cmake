# The fast export's caption fonts, beside the executables: unpacked from the interface's
# font packages, so scripts/setup.sh (npm ci) must have run first.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUILLET_FONTS_STAMP ${CMAKE_BINARY_DIR}/fonts.stamp)
add_custom_command(
  OUTPUT ${QUILLET_FONTS_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/extract-fonts ${QUILLET_BIN_DIR}/fonts
  COMMAND ${CMAKE_COMMAND} -E touch ${QUILLET_FONTS_STAMP}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/extract-fonts ${CMAKE_SOURCE_DIR}/ui/src/captions/shipped_faces.json
          ${CMAKE_SOURCE_DIR}/ui/src/captions/script_faces.json
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  COMMENT "Unpacking the caption fonts into bin/fonts"
  VERBATIM)
add_custom_target(quillet_fonts ALL DEPENDS ${QUILLET_FONTS_STAMP})
