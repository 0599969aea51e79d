#!/usr/bin/env bash
# Runs the editor's long-transcript benchmark under Xvfb on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
exec timeout 2400 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" /usr/bin/python3 bench/long_transcript.py
