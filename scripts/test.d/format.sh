#!/usr/bin/env bash
# Fails when a C++ file of the project strays from .clang-format, or a file of ui/ from
# Prettier or from the ESLint rules (eslint.config.js, with its naming rule), or when a
# co_await expression makes a lambda with captures (GCC 12 destroys it twice).
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
python3 scripts/check_co_await.py
echo "format: C++ clean"
(cd ui && npx --no-install prettier --check --log-level warn . && npx --no-install eslint --max-warnings 0 .)
echo "format: ui clean"
