#!/usr/bin/env bash
# Takes pictures of the program with live data from the demo target on a virtual X display:
# screenshots.sh [folder] (default build/screenshots). Plot tab: plot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshots}
mkdir -p "$out"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --parallel 4 --target shot_plot >/dev/null
xvfb-run -a -s '-screen 0 1600x1000x24' "$root/build/bench/plot/shot_plot" "$out/plot.png" 19
echo "$out/plot.png"
