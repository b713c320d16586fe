#!/usr/bin/env bash
# Installs what is missing, builds, starts the demo target on a free port of 127.0.0.1 and opens
# Tracewell connected to it, with a stand-in HDMI grabber (/dev/video0, a moving test pattern) in
# the video panel: press ▶ there to see it.
#   run.sh               demo target and stand-in grabber
#   run.sh --port N      the demo target (or QEMU's serial port) on port N instead of a free one
#   run.sh --real-video  demo target, the machine's real /dev/video* devices
#   run.sh --qemu-arm    the example firmware in qemu-system-arm (lm3s6965evb) instead of the demo
#   run.sh --qemu-i386   the example firmware in qemu-system-i386
#   run.sh --no-build    use the programs already built (TRACEWELL_BUILD_DIR, default build/)
# Tracewell runs with a private copy of your settings in which the tag-triggered screenshots go
# to a temporary folder, so that the demo's [SCREENSHOT] lines show the feature working; your own
# settings are left as they are.
# The stand-in grabber reads TRACEWELL_FAKE_GRABBERS, TRACEWELL_FAKE_FORMAT (YUYV, NV12, MJPEG),
# TRACEWELL_FAKE_SIZE (1280x720) and TRACEWELL_FAKE_FPS (30).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TRACEWELL_BUILD_DIR:-$root/build}
fake_video=1
qemu=
port=
do_build=1
usage() {
    echo "usage: $0 [--port N] [--real-video] [--qemu-arm | --qemu-i386] [--no-build]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
    --real-video) fake_video=0 ;;
    --qemu-arm) qemu=arm ;;
    --qemu-i386) qemu=i386 ;;
    --no-build) do_build=0 ;;
    --port)
        [ $# -ge 2 ] || usage
        port=$2
        shift
        ;;
    --port=*) port=${1#--port=} ;;
    *) usage ;;
    esac
    shift
done
if [ -n "$port" ] && ! [[ $port =~ ^[0-9]+$ && $port -ge 1 && $port -le 65535 ]]; then
    echo "$0: --port wants a TCP port from 1 to 65535, not '$port'" >&2
    exit 2
fi

if [ $do_build -eq 1 ]; then
    bash "$root/scripts/deps.sh"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
    targets=(tracewell target-sim fakev4l2 fakegrabber)
    case $qemu in
    arm) targets+=(firmware_lm3s6965) ;;
    i386) targets+=(firmware_i386) ;;
    esac
    cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    echo "Run Tracewell on a virtual display instead:  xvfb-run -a -s '-screen 0 1600x1000x24' bash scripts/run.sh"
    exit 1
fi

work=$(mktemp -d)
sim=
program=
cleanup() {
    if [ -n "$program" ]; then
        # Tracewell ends as Ctrl+Q ends it: settings and session log written.
        kill "$program" 2> /dev/null || true
        wait "$program" 2> /dev/null || true
    fi
    if [ -n "$sim" ]; then kill "$sim" 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Whether something listens on 127.0.0.1:$1, read from the kernel's table (connecting would take
# QEMU's one waiting connection).
listening() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
        /proc/net/tcp
}

if [ -z "$qemu" ]; then
    # The demo target takes the port asked for, or a free one, and names it; a port that is
    # taken ends it with its own message.
    "$build/tools/target-sim/target-sim" --port "${port:-0}" 2> "$work/target.txt" &
    sim=$!
    for _ in $(seq 100); do
        grep -q "serving on" "$work/target.txt" && break
        kill -0 "$sim" 2> /dev/null || break
        sleep 0.1
    done
    if ! grep -q "serving on" "$work/target.txt"; then
        cat "$work/target.txt" >&2
        echo "$0: the demo target did not start; Tracewell is not started" >&2
        exit 1
    fi
    port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/target.txt" | head -1 | cut -d: -f2)
    label="Demo target"
else
    if [ -z "$port" ]; then
        for _ in $(seq 50); do
            port=$((20000 + RANDOM % 40000))
            listening "$port" || break
        done
    fi
    if listening "$port"; then
        echo "$0: 127.0.0.1:$port is taken by another program; Tracewell is not started" >&2
        exit 1
    fi
    # QEMU's TCP serial server waits for Tracewell, so the firmware's first line is kept.
    serial=tcp:127.0.0.1:$port,server=on,wait=on,nodelay=on
    case $qemu in
    arm) qemu-system-arm -M lm3s6965evb -display none -monitor none -serial "$serial" \
        -kernel "$build/examples/tracewell-example-lm3s6965.elf" 2> "$work/target.txt" & ;;
    i386) qemu-system-i386 -display none -monitor none -serial "$serial" \
        -kernel "$build/examples/tracewell-example-i386.elf" 2> "$work/target.txt" & ;;
    esac
    sim=$!
    for _ in $(seq 100); do
        listening "$port" && break
        kill -0 "$sim" 2> /dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$sim" 2> /dev/null || ! listening "$port"; then
        cat "$work/target.txt" >&2
        echo "$0: QEMU did not start; Tracewell is not started" >&2
        exit 1
    fi
    label="QEMU ($qemu)"
fi
echo "$label running on 127.0.0.1:$port (pid $sim)."

# A private copy of the settings, with the screenshot folder of the demo.
config=$work/config
mkdir -p "$config/Brackwen" "$work/screenshots"
user_config=${XDG_CONFIG_HOME:-$HOME/.config}/Brackwen/Tracewell.conf
[ -f "$user_config" ] && cp "$user_config" "$config/Brackwen/Tracewell.conf"
touch "$config/Brackwen/Tracewell.conf"
awk -v dir="$work/screenshots" '
    /^\[/ { if (section && !done) { print "autoDir=" dir; done = 1 } section = ($0 == "[screenshot]") }
    section && /^autoDir=/ { if (!done) { print "autoDir=" dir; done = 1 } next }
    { print }
    END { if (!done) { if (!section) print "[screenshot]"; print "autoDir=" dir } }
' "$config/Brackwen/Tracewell.conf" > "$config/Brackwen/Tracewell.conf.new"
mv "$config/Brackwen/Tracewell.conf.new" "$config/Brackwen/Tracewell.conf"
echo "Screenshots of this run go to $work/screenshots (removed when it ends)."

preload=()
if [ $fake_video -eq 1 ]; then
    preload=("LD_PRELOAD=$build/tests/support/fakev4l2/libfakev4l2.so:$build/tools/fake-grabber/libfakegrabber.so")
    echo "Stand-in grabber on /dev/video0: press ▶ in the video panel."
fi
env "${preload[@]}" XDG_CONFIG_HOME="$config" "$build/src/app/tracewell" "127.0.0.1:$port" &
program=$!
status=0
wait "$program" || status=$?
program=
exit $status
