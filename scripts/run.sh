#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo target on 127.0.0.1:1234 and opens Tracewell.
# In Tracewell: Ctrl+K, page "Netzwerk (TCP)", OK.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target tracewell target-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    echo "Run Tracewell on a virtual display instead:  xvfb-run -a -s '-screen 0 1600x1000x24' bash scripts/run.sh"
    exit 1
fi

"$root/build/tools/target-sim/target-sim" --port 1234 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
echo "Demo target running on 127.0.0.1:1234 (pid $sim). Connect with Ctrl+K -> Netzwerk (TCP) -> OK."
"$root/build/src/app/tracewell"
