#!/usr/bin/env bash
# Both video exports against the preview in the real window under Xvfb (a screen large
# enough to show the preview at full size), driven by WebKitWebDriver. The pictures and the
# driver's log land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 900 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 2140x2060x24 -nolisten tcp" /usr/bin/python3 tests/shell/likeness.py
