#!/usr/bin/env bash
# Fails when a C++ file of the project strays from .clang-format, or a file of ui/ from
# Prettier or from the ESLint rules (eslint.config.js, with its naming rule).
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
echo "format: C++ clean"
(cd ui && npx --no-install prettier --check --log-level warn . && npx --no-install eslint --max-warnings 0 .)
echo "format: ui clean"
