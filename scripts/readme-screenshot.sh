#!/usr/bin/env bash
# Makes the README's picture, docs/tracewell.png: Tracewell connected to the demo target, with
# the stand-in grabber's picture, on a virtual display of its own when none is set.
#   readme-screenshot.sh [OUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/tracewell.png}")
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$out"
fi

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target readme-shot target-sim fakev4l2 fakegrabber

work=$(mktemp -d)
"$root/build/tools/target-sim/target-sim" --port 0 --seed 7 2> "$work/target.txt" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    grep -q "serving on" "$work/target.txt" && break
    sleep 0.1
done
address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/target.txt" | head -1)

# Settings of its own, so that the picture shows the program as a first start lays it out.
mkdir -p "$(dirname "$out")"
XDG_CONFIG_HOME=$work/config \
LD_PRELOAD=$root/build/tests/support/fakev4l2/libfakev4l2.so:$root/build/tools/fake-grabber/libfakegrabber.so \
    "$root/build/tools/readme-shot/readme-shot" "$address" "$out" 8
echo "wrote $out"
