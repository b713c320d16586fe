#!/usr/bin/env bash
# scripts/run.sh as a user meets it, with the programs of a finished build:
#   check-run.sh SOURCE_DIR BUILD_DIR
# a port held by another program ends it with the demo target's own message and nothing
# connects there; on a free port it starts Tracewell connected, with a screenshot folder of its
# own, and leaves the user's settings as they were.
set -euo pipefail
source_dir=$1
build=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
export QT_QPA_PLATFORM=offscreen TRACEWELL_BUILD_DIR=$build
export XDG_CONFIG_HOME=$work/user XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Brackwen"
printf '[reconnect]\ninterval=3000\n' > "$XDG_CONFIG_HOME/Brackwen/Tracewell.conf"
cp "$XDG_CONFIG_HOME/Brackwen/Tracewell.conf" "$work/settings-before"

# A stranger on a port: every connection it accepts is written down.
"$build/tools/target-sim/target-sim" --port 0 2> "$work/free.txt" &
probe=$!
for _ in $(seq 100); do grep -q "serving on" "$work/free.txt" && break; sleep 0.1; done
port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/free.txt" | cut -d: -f2)
kill "$probe"
wait "$probe" || true
[ -n "$port" ] || fail "no free port found: $(cat "$work/free.txt")"
socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" SYSTEM:"echo accepted >> $work/accepted" &
pids+=($!)
for _ in $(seq 100); do grep -q ":$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp && break; sleep 0.1; done

set +e
timeout 60 bash "$source_dir/scripts/run.sh" --no-build --port "$port" > "$work/taken.out" 2> "$work/taken.err"
status=$?
set -e
[ $status -eq 1 ] || fail "run.sh on a taken port exits $status, not 1: $(cat "$work/taken.err")"
grep -q "^tracewell-demo-target: cannot serve: TCP 127.0.0.1:$port: " "$work/taken.err" \
    || fail "no message of the demo target: $(cat "$work/taken.err")"
grep -q "Tracewell is not started" "$work/taken.err" || fail "run.sh does not say it stopped"
grep -q "running on" "$work/taken.out" && fail "run.sh reports a target running: $(cat "$work/taken.out")"
[ ! -e "$work/accepted" ] || fail "something connected to the stranger on port $port"

# A free port: the target names it and Tracewell connects there.
bash "$source_dir/scripts/run.sh" --no-build > "$work/run.out" 2> "$work/run.err" &
run=$!
pids+=("$run")
for _ in $(seq 300); do grep -q "running on" "$work/run.out" && break; sleep 0.1; done
grep -q "^Demo target running on 127\.0\.0\.1:[0-9]* (pid [0-9]*)\.$" "$work/run.out" \
    || fail "run.sh does not report the demo target: $(cat "$work/run.out" "$work/run.err")"
demo_port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/run.out" | head -1 | cut -d: -f2)
folder=$(sed -n 's/^Screenshots of this run go to \(.*\) (removed when it ends)\.$/\1/p' "$work/run.out")
[ -d "$folder" ] || fail "no screenshot folder: $(cat "$work/run.out")"
# Tracewell's settings for the run: a copy of the user's, with the folder for [SCREENSHOT] lines.
private=$(dirname "$folder")/config/Brackwen/Tracewell.conf
grep -qx "autoDir=$folder" "$private" || fail "the run's settings name no screenshot folder: $(cat "$private")"
grep -qx "interval=3000" "$private" || fail "the run's settings are not a copy of the user's"
# Tracewell's own connection to the target: an established socket to the demo port.
hex=$(printf '%04X' "$demo_port")
for _ in $(seq 300); do
    awk -v p=":$hex" '$3 ~ p"$" && $4 == "01" { found = 1 } END { exit !found }' /proc/net/tcp && break
    sleep 0.1
done
awk -v p=":$hex" '$3 ~ p"$" && $4 == "01" { found = 1 } END { exit !found }' /proc/net/tcp \
    || fail "Tracewell did not connect to 127.0.0.1:$demo_port: $(cat "$work/run.err")"
kill -TERM "$run"
wait "$run" || true
[ ! -d "$folder" ] || fail "the screenshot folder $folder outlived the run"
cmp -s "$work/settings-before" "$XDG_CONFIG_HOME/Brackwen/Tracewell.conf" \
    || fail "run.sh changed the user's settings"
echo "run.sh checked: a taken port stops it, a free one connects (port $demo_port)"
