# whisper.cpp with ggml, built statically into the back end (CPU here; the GPU request
# falls back). The source tree is unpacked by scripts/setup.d/whisper.sh.
set(QUILLET_WHISPER_DIR ${CMAKE_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${QUILLET_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp sources are missing: run scripts/setup.sh first")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CUDA OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_METAL OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

# ggml stamps the enclosing git commit (ours) into its objects, which would rebuild it on
# every reconfigure; give it no git so the stamp stays fixed.
set(GIT_EXE /bin/false)

# EXCLUDE_FROM_ALL: only what the back end links is built; SYSTEM: its headers raise no
# warnings in our code.
add_subdirectory(${QUILLET_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
foreach(t whisper ggml ggml-base ggml-cpu)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
  endif()
endforeach()

target_link_libraries(quillet_backend PUBLIC whisper)

# whisper.cpp's own command-line program, for the benchmark's comparison only: never built
# by default (`ninja whisper_cli_reference`).
add_executable(whisper_cli_reference EXCLUDE_FROM_ALL
  ${QUILLET_WHISPER_DIR}/examples/cli/cli.cpp
  ${QUILLET_WHISPER_DIR}/examples/common.cpp
  ${QUILLET_WHISPER_DIR}/examples/common-ggml.cpp
  ${QUILLET_WHISPER_DIR}/examples/common-whisper.cpp
  ${QUILLET_WHISPER_DIR}/examples/grammar-parser.cpp)
target_include_directories(whisper_cli_reference PRIVATE ${QUILLET_WHISPER_DIR}/examples)
target_compile_options(whisper_cli_reference PRIVATE -w)
target_link_libraries(whisper_cli_reference PRIVATE whisper Threads::Threads ${CMAKE_DL_LIBS})
