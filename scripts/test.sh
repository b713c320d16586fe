#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once as built for use,
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== build"
bash "$root/scripts/build.sh" "$root/build"
echo "== tests"
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" --timeout 600

echo "== build (ASan + UBSan)"
bash "$root/scripts/build.sh" "$root/build-asan" -DTRACEWELL_SANITIZE=ON -DTRACEWELL_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
echo "== tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" --timeout 900

echo "== lint (clang-format, warnings as errors with -Wshadow, clang-tidy)"
bash "$root/scripts/lint.sh"
