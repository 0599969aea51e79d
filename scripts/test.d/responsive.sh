#!/usr/bin/env bash
# The window keeps answering under Xvfb: a large project's save and the close button pressed
# shortly after start while the update check waits on a slow loopback server.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/responsive.py
