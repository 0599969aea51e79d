#!/usr/bin/env bash
# The caption preview player and the style tab in the real window under Xvfb, driven by
# WebKitWebDriver. Screenshots and driver logs land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/player.py
