#!/usr/bin/env bash
# The back end and its tests once more, built into build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer (whisper.cpp and ggml without them), and all of CTest run on
# that build: a finding stops the program that made it, which fails its test. The build
# trusts a release key of its own, made here by scripts/release, so that the test of a
# configured key runs too.
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
mkdir -p build-asan
key=$PWD/build-asan/release.key
if [ ! -e "$key" ]; then
  python3 scripts/release --new-key "$key" --no-password >build-asan/release-key.txt
fi
option=$(sed -n 's/^release: build with //p' build-asan/release-key.txt)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_SANITIZE=ON "$option" >/dev/null
cmake --build build-asan -j "$JOBS"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/test.d/lsan.supp
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QUILLET_TEST_RELEASE_KEY=$key
cd build-asan && ctest --output-on-failure -j "$JOBS"
