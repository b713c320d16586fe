#!/usr/bin/env bash
# Fails when a library under src/ includes or links what its layer may not (scripts/layering.py
# holds the table).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$root/scripts/layering.py" "$root" "$@"
