#!/usr/bin/env bash
# The editor along the user's whole road in the real window under Xvfb, driven by
# WebKitWebDriver on a private session bus. Screenshots land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/editor.py
