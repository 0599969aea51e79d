#!/usr/bin/env bash
# Fails when a C++ file of the project strays from .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
echo "format: C++ clean"
