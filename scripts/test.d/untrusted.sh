#!/usr/bin/env bash
# What a shared project file, a media file that names other files and paths that name no
# usable file can do in the real window under Xvfb, driven by WebKitWebDriver on a private
# session bus: nothing but their own work. Screenshots land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/untrusted.py
