#!/usr/bin/env bash
# The batch queue's own cost over the work it runs (see ui/bench/batch_overhead.bench.ts).
# Needs the build (bin/ and dist/). BATCH_CLIPS sets the batch size (3).
set -euo pipefail
cd "$(dirname "$0")/../ui"
exec timeout 900 npx vitest bench --run --config vitest.e2e.config.ts batch_overhead
