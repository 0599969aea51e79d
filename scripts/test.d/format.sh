#!/usr/bin/env bash
# Fails when a C++ file of the project strays from .clang-format, or a file of ui/ from Prettier.
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
echo "format: C++ clean"
(cd ui && npx --no-install prettier --check --log-level warn .)
echo "format: ui clean"
