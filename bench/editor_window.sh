#!/usr/bin/env bash
# Runs the editor's window benchmarks under Xvfb on a private session bus, the window and
# its peer pinned to the same cores (QUILLET_BENCH_CPUS, 0-3 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
exec taskset -c "${QUILLET_BENCH_CPUS:-0-3}" timeout 1800 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 bench/editor_window.py
