#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it as a user would meet it:
#   check-package.sh BUILD_DIR VERSION
# file list and control fields, lintian, the desktop entry and metainfo validators, and the
# unpacked program started offscreen against the unpacked demo target.
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cd "$build"
cpack -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/tracewell_"$version"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no tracewell_${version}_*.deb in $(ls "$work/out")"

dpkg-deb -x "$deb" "$work/root"
(cd "$work/root" && find . -type f -o -type l | sort) > "$work/files"
cat > "$work/expected" <<'LIST'
./usr/bin/tracewell
./usr/bin/tracewell-demo-target
./usr/share/applications/de.brackwen.Tracewell.desktop
./usr/share/doc/tracewell/changelog.gz
./usr/share/doc/tracewell/copyright
./usr/share/icons/hicolor/256x256/apps/de.brackwen.Tracewell.png
./usr/share/icons/hicolor/scalable/apps/de.brackwen.Tracewell.svg
./usr/share/man/man1/tracewell-demo-target.1.gz
./usr/share/man/man1/tracewell.1.gz
./usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml
LIST
diff -u "$work/expected" "$work/files" || fail "the package holds other files than expected"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tracewell ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Recommends)" = "ffmpeg, alsa-utils" ] || fail "Recommends is '$(field Recommends)'"
# Found by dpkg-shlibdeps in the binaries, so each names a library they really load.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
    libqt6serialport6; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] \
        || fail "Depends lacks $library: $depends"
done
grep -q "GPL-3.0-or-later\|GPL-3.0+" "$work/root/usr/share/doc/tracewell/copyright" \
    || fail "the copyright file names no GPL-3.0-or-later"
png=$work/root/usr/share/icons/hicolor/256x256/apps/de.brackwen.Tracewell.png
file "$png" | grep -q "256 x 256" || fail "the PNG icon is not 256x256: $(file "$png")"

lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
grep '^E:' "$work/lintian.log" && fail "lintian reports errors"
desktop-file-validate "$work/root/usr/share/applications/de.brackwen.Tracewell.desktop" \
    || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml" \
    || fail "appstreamcli validate"
grep -q "<project_license>GPL-3.0-or-later</project_license>" \
    "$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml" || fail "metainfo license"
grep -q "<release version=\"$version\"" \
    "$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml" || fail "metainfo release"

bin=$work/root/usr/bin
[ "$("$bin/tracewell" --version)" = "tracewell $version" ] || fail "tracewell --version"
set +e
"$bin/tracewell" -platform offscreen --baud 0 /dev/null 2> "$work/bad.txt"
status=$?
set -e
[ $status -eq 2 ] || fail "a bad argument exits with $status, not 2"
grep -q "not a baud rate" "$work/bad.txt" || fail "no message for a bad argument: $(cat "$work/bad.txt")"

# The demo target serves one session of 50 lines and exits once they are sent; the program,
# started connected with a session log, must open its window and link and log those lines.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$bin/tracewell-demo-target" --port 0 --count 50 --rate 0 --seed 1 --listen-once \
    --exit-after-count 2> "$work/target.txt" &
target=$!
pids+=("$target")
for _ in $(seq 300); do
    grep -q "serving on" "$work/target.txt" && break
    sleep 0.1
done
address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/target.txt" | head -1)
[ -n "$address" ] || fail "the demo target did not start: $(cat "$work/target.txt")"
QT_QPA_PLATFORM=offscreen "$bin/tracewell" "$address" --log "$work/session.log" \
    > "$work/tracewell.txt" 2>&1 &
program=$!
pids+=("$program")
wait "$target" || fail "the demo target saw no session: $(cat "$work/target.txt")"
for _ in $(seq 300); do
    [ "$(grep -c '' "$work/session.log" 2>/dev/null || echo 0)" -ge 50 ] && break
    sleep 0.1
done
kill -0 "$program" 2>/dev/null || fail "tracewell ended by itself: $(cat "$work/tracewell.txt")"
lines=$(grep -c '' "$work/session.log" || true)
[ "$lines" -ge 50 ] || fail "the session log holds $lines lines, not the 50 sent"
kill -TERM "$program"
wait "$program" || true
echo "package $(basename "$deb") checked: $(wc -l < "$work/files") files, Depends: $depends"
