#!/usr/bin/env bash
# The lint gates: every tracked C/C++ file as .clang-format has it, a build with warnings as
# errors (-Wshadow added), and clang-tidy clean under .clang-tidy. Builds into build-lint/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

echo "== clang-format"
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
bash scripts/check-layering.sh

echo "== build with warnings as errors"
bash scripts/build.sh "$root/build-lint" -DTRACEWELL_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

echo "== clang-tidy"
# Long literals are written in pieces on purpose; clang's own warning about that stays off.
run-clang-tidy -quiet -p "$root/build-lint" -j "$(nproc)" -extra-arg=-Wno-string-concatenation \
    "$root/(src|tools|examples|tests|bench)/" > "$root/build-lint/clang-tidy.log" 2>&1 || true
if grep -E '(warning|error):' "$root/build-lint/clang-tidy.log" | grep -v 'warnings generated'; then
    echo "clang-tidy found the problems above (full output: build-lint/clang-tidy.log)" >&2
    exit 1
fi
echo "lint: clean"
