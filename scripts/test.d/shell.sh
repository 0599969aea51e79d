#!/usr/bin/env bash
# The real application window under Xvfb, driven by WebKitWebDriver, on a private
# session bus. The screenshot and driver logs land in build/artifacts/. The suites run on
# Debian's own python3, whose python3-selenium package is their WebDriver client.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/suite.py
