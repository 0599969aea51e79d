#!/usr/bin/env bash
# Work that outlives its screen, in the real window under Xvfb: the queue's model and the
# editor's, saving to the opened project, leaving and quitting during an export, a deleted
# model, leaving and reloading during a preview's conversion, quitting during a batch run.
# Screenshots land in build/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/artifacts
exec timeout --kill-after=10 600 dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 tests/shell/ownership.py
