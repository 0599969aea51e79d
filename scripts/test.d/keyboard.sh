#!/usr/bin/env bash
# The main road with the keyboard alone, in the real window under Xvfb in the dark appearance,
# driven by WebKitWebDriver on a private session bus. Screenshots land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
# The accessibility bus keeps its socket in the runtime folder: one of its own, apart from
# any other session's on this machine.
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" timeout --kill-after=10 900 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/keyboard.py
