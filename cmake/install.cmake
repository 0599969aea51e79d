# `cmake --install build --prefix <prefix>` lays the application out as one folder, the
# folder an update package holds and an update replaces as a whole:
#   <prefix>/lib/quillet/quillet         the executable
#   <prefix>/lib/quillet/ffmpeg, ffprobe copies of the media tools (a package holds no
#                                        links that lead outside its folder)
#   <prefix>/lib/quillet/fonts/          the fast export's caption fonts
#   <prefix>/bin/quillet                 a link to the executable
set(QUILLET_APP_DIR lib/quillet)
install(TARGETS quillet RUNTIME DESTINATION ${QUILLET_APP_DIR})
foreach(tool ffmpeg ffprobe)
  find_program(QUILLET_${tool}_PROGRAM ${tool} REQUIRED)
  file(REAL_PATH ${QUILLET_${tool}_PROGRAM} QUILLET_${tool}_REAL)
  install(PROGRAMS ${QUILLET_${tool}_REAL} DESTINATION ${QUILLET_APP_DIR} RENAME ${tool})
endforeach()
install(DIRECTORY ${QUILLET_BIN_DIR}/fonts DESTINATION ${QUILLET_APP_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${QUILLET_APP_DIR}/quillet \"\${bin}/quillet\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/quillet -> ../${QUILLET_APP_DIR}/quillet\")
")
