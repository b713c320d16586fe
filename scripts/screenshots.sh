#!/usr/bin/env bash
# Writes PNGs of Tracewell as its user sees it into OUTDIR: the main window before and after
# connecting to the demo target (raw view, table view, tag monitor with live data), every dialog
# and the video panel showing the fake V4L2 device. Builds what it needs and runs on its own
# virtual display (xvfb-run) when no DISPLAY is set.
#   scripts/screenshots.sh OUTDIR
# The window is driven with xdotool at its default size (1200 x 750, a fresh settings folder);
# clicks on the menu bar, the tabs and the video panel's start button use positions in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:?usage: scripts/screenshots.sh OUTDIR}")

if [ -z "${DISPLAY:-}" ]; then
    bash "$root/scripts/deps.sh"
    exec xvfb-run -a -s '-screen 0 1600x1000x24' bash "$0" "$out"
fi

bash "$root/scripts/deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" --parallel 4 --target tracewell target-sim fakev4l2 fakev4l2demo shot_plot shot_replay \
    shot_tags > /dev/null
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The window and its dialogs: each found by its title, waited for, then captured.
window_named() { xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
shot_window() { sleep 0.6; import -window "$1" "$out/$2.png"; echo "$out/$2.png"; }
# Menus and tooltips are windows of their own: the screen area of the main window holds them.
shot_screen() { sleep 0.8; import -window root -crop 1200x750+0+0 +repage "$out/$1.png"; echo "$out/$1.png"; }
click() { xdotool mousemove --window "$main" "$1" "$2" click "${3:-1}"; }
key() { xdotool key --clearmodifiers "$@"; }
close_dialog() { key Escape; sleep 0.4; }

# A demo target on a free TCP port printing RATE lines/s: its port is put into the variable NAME.
start_target() {
    local rate=$1 err="$work/target-$2.err"
    "$build/tools/target-sim/target-sim" --port 0 --rate "$rate" > /dev/null 2> "$err" &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q "serving on" "$err" && break
        sleep 0.1
    done
    printf -v "$2" '%s' "$(sed -n 's/.*serving on TCP 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$err")"
    [ -n "${!2}" ] || { echo "screenshots.sh: the demo target did not start" >&2; exit 1; }
}
start_target 40 port

fake="$build/tests/support/fakev4l2/libfakev4l2.so $build/tests/support/fakev4l2demo/libfakev4l2demo.so"
XDG_CONFIG_HOME="$work/config" HOME="$work" LD_PRELOAD="$fake" QT_QPA_PLATFORM=xcb \
    "$build/src/app/tracewell" > "$work/tracewell.log" 2>&1 &
pids+=($!)
main=$(window_named '^Tracewell$')
sleep 1
xdotool windowfocus --sync "$main"
shot_window "$main" 01-main-disconnected

# Connect dialog: serial page, then the TCP page filled in for the demo target.
key ctrl+k
dialog=$(window_named 'Connect to Tracewell input')
xdotool windowfocus --sync "$dialog"
shot_window "$dialog" 02-connect-serial
key ctrl+Tab Tab
xdotool type --delay 20 "127.0.0.1"
key Tab
xdotool type --delay 20 "$port"
key Tab
xdotool type --delay 5 "$work/session.log"
shot_window "$dialog" 03-connect-tcp
key Return
sleep 4
xdotool windowfocus --sync "$main"
shot_window "$main" 04-main-live

# Table view tab, then back to the raw output.
click 136 683
shot_window "$main" 05-table-view
click 46 683

# Video panel: start the fake grabber.
click 1046 392
sleep 2
shot_window "$main" 06-video-live

# The Link menu: the target's lines, disabled on a TCP link with the reason as tooltip.
click 57 8
xdotool mousemove --window "$main" 100 30
sleep 1.5
shot_screen 07-menu-link
key Escape

# Einstellungen menu with the screenshot folder's tooltip.
click 124 8
key Down Down Down Down Down
xdotool mousemove --window "$main" 144 120
sleep 1.5
shot_screen 07-menu-einstellungen
key Escape

click 124 8
key Down Down Return
dialog=$(window_named 'Reconnect-Intervall')
shot_window "$dialog" 08-reconnect-interval
close_dialog

click 124 8
key Down Down Down Return
dialog=$(window_named 'Tag filter')
shot_window "$dialog" 09-tag-filter
close_dialog

click 124 8
key Down Down Down Down Down Return
dialog=$(window_named 'Auto-screenshot folder')
shot_window "$dialog" 10-screenshot-folder
close_dialog

click 193 8
key Down Return
dialog=$(window_named 'Format Reference')
shot_window "$dialog" 11-format-reference
close_dialog

click 193 8
key Down Down Return
dialog=$(window_named 'Über Tracewell')
shot_window "$dialog" 12-about
close_dialog

# The send bar's button dialog, reached from the button's context menu.
click 46 712 3
sleep 0.5
key Down Return
dialog=$(window_named 'Button konfigurieren')
shot_window "$dialog" 13-send-button
close_dialog

shot_window "$main" 14-main-after-dialogs

# The Plot tab with live numeric tags from the demo target.
"$build/bench/plot/shot_plot" "$out/15-plot.png" 19
echo "$out/15-plot.png"

# Two series on two axes: the legend marks the right one, each axis carries its series.
"$build/bench/plot/shot_plot" "$out/16-plot-two-axes.png" 12 PWR.vbat PWR.temp:right
echo "$out/16-plot-two-axes.png"

# A replay paused part-way, with a transient message beside the bar it never covers.
QT_QPA_PLATFORM=xcb "$build/bench/replay/shot_replay" "$out/17-replay-paused.png"
echo "$out/17-replay-paused.png"

# Compact tag panels, one folded, and the overflow panel past the live panels.
QT_QPA_PLATFORM=xcb "$build/bench/hostile/shot_tags" "$out/18-tag-panels.png" "$out/19-tag-overflow.png"
echo "$out/18-tag-panels.png"
echo "$out/19-tag-overflow.png"

# Two demo targets on one timeline: the window started with both, named on the command line,
# then the indicator's menu and the dialog that adds a third.
kill "${pids[1]}" 2>/dev/null || true
wait "${pids[1]}" 2>/dev/null || true
start_target 20 port2
XDG_CONFIG_HOME="$work/config2" HOME="$work" QT_QPA_PLATFORM=xcb \
    "$build/src/app/tracewell" "app=127.0.0.1:$port" "net=127.0.0.1:$port2" \
    > "$work/tracewell2.log" 2>&1 &
pids+=($!)
main=$(window_named '^Tracewell$')
sleep 3
xdotool windowfocus --sync "$main"
shot_window "$main" 20-two-links
# The menu opens below the status bar, past the window's lower edge.
click 30 738 3
sleep 0.8
import -window root -crop 1200x850+0+0 +repage "$out/21-link-indicator-menu.png"
echo "$out/21-link-indicator-menu.png"
key Escape
key ctrl+shift+k
dialog=$(window_named 'Add link')
shot_window "$dialog" 22-add-link
close_dialog
