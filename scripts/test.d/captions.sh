#!/usr/bin/env bash
# The caption engine against the real tools: the shipped fonts as libass finds them, frames
# drawn in headless Chromium, and both video exports through the command host.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npx vitest run --config vitest.e2e.config.ts
