#!/usr/bin/env bash
# The update road in the real window under Xvfb: the application installed into a prefix,
# a loopback release server, the banner's cards and the restart into the new version. The
# screenshots land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/update.py
