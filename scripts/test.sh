#!/usr/bin/env bash
# Sets everything up, builds, and runs every test suite. Fails when any suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
echo "[test] back end"
(cd build && ctest --output-on-failure -j "${JOBS:-$(nproc)}") || status=1
echo "[test] interface"
(cd ui && npm test --silent) || status=1
for s in scripts/test.d/*.sh; do
  [ -e "$s" ] || continue
  echo "[test] $(basename "$s" .sh)"
  bash "$s" || status=1
done
exit $status
