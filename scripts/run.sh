#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo target on 127.0.0.1:1234 and opens Tracewell
# connected to it, with a stand-in HDMI grabber (/dev/video0, a moving test pattern) in the
# video panel: press ▶ there to see it.
#   run.sh               demo target and stand-in grabber
#   run.sh --real-video  demo target, the machine's real /dev/video* devices
#   run.sh --qemu-arm    the example firmware in qemu-system-arm (lm3s6965evb) instead of the demo
#   run.sh --qemu-i386   the example firmware in qemu-system-i386
# The stand-in grabber reads TRACEWELL_FAKE_GRABBERS, TRACEWELL_FAKE_FORMAT (YUYV, NV12, MJPEG),
# TRACEWELL_FAKE_SIZE (1280x720) and TRACEWELL_FAKE_FPS (30).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fake_video=1
qemu=
for argument in "$@"; do
    case $argument in
    --real-video) fake_video=0 ;;
    --qemu-arm) qemu=arm ;;
    --qemu-i386) qemu=i386 ;;
    *)
        echo "usage: $0 [--real-video] [--qemu-arm | --qemu-i386]" >&2
        exit 2
        ;;
    esac
done

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
targets=(tracewell target-sim fakev4l2 fakegrabber)
case $qemu in
arm) targets+=(firmware_lm3s6965) ;;
i386) targets+=(firmware_i386) ;;
esac
cmake --build "$root/build" --parallel "$(nproc)" --target "${targets[@]}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    echo "Run Tracewell on a virtual display instead:  xvfb-run -a -s '-screen 0 1600x1000x24' bash scripts/run.sh"
    exit 1
fi

# QEMU's TCP serial server waits for Tracewell, so the firmware's first line is kept.
serial=tcp:127.0.0.1:1234,server=on,wait=on,nodelay=on
case $qemu in
arm)
    qemu-system-arm -M lm3s6965evb -display none -monitor none -serial "$serial" \
        -kernel "$root/build/examples/tracewell-example-lm3s6965.elf" &
    ;;
i386)
    qemu-system-i386 -display none -monitor none -serial "$serial" \
        -kernel "$root/build/examples/tracewell-example-i386.elf" &
    ;;
*) "$root/build/tools/target-sim/target-sim" --port 1234 & ;;
esac
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
echo "${qemu:+QEMU ($qemu)}${qemu:-Demo target} running on 127.0.0.1:1234 (pid $sim)."

preload=()
if [ $fake_video -eq 1 ]; then
    preload=(env "LD_PRELOAD=$root/build/tests/support/fakev4l2/libfakev4l2.so:$root/build/tools/fake-grabber/libfakegrabber.so")
    echo "Stand-in grabber on /dev/video0: press ▶ in the video panel."
fi
"${preload[@]}" "$root/build/src/app/tracewell" 127.0.0.1:1234
