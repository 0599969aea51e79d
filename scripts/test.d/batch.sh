#!/usr/bin/env bash
# The batch queue in the real window under Xvfb, driven by WebKitWebDriver, on a private
# session bus. The screenshot of the finished queue and the driver log land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 900 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/batch.py
