#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it as a user would meet it:
#   check-package.sh BUILD_DIR VERSION
# file list and control fields, lintian (pedantic, only the tags the README explains), two
# builds giving the same bytes, the install manifest, the desktop entry and metainfo validators,
# and the unpacked program started offscreen against the unpacked demo target.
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
./usr/share/icons/hicolor/128x128/apps/de.brackwen.Tracewell.png
./usr/share/icons/hicolor/16x16/apps/de.brackwen.Tracewell.png
./usr/share/icons/hicolor/256x256/apps/de.brackwen.Tracewell.png
./usr/share/icons/hicolor/32x32/apps/de.brackwen.Tracewell.png
./usr/share/icons/hicolor/48x48/apps/de.brackwen.Tracewell.png
./usr/share/icons/hicolor/64x64/apps/de.brackwen.Tracewell.png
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
[ "$(field Homepage)" = "https://brackwen.de/tracewell/" ] || fail "Homepage is '$(field Homepage)'"
# Found by dpkg-shlibdeps in the binaries, so each names a library they really load.
depends=$(field Depends)
for library in fonts-symbola libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
    libqt6serialport6; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] \
        || fail "Depends lacks $library: $depends"
done
grep -q "GPL-3.0-or-later\|GPL-3.0+" "$work/root/usr/share/doc/tracewell/copyright" \
    || fail "the copyright file names no GPL-3.0-or-later"
for size in 16 32 48 64 128 256; do
    png=$work/root/usr/share/icons/hicolor/${size}x${size}/apps/de.brackwen.Tracewell.png
    file "$png" | grep -q "$size x $size" || fail "the PNG icon is not ${size}x${size}: $(file "$png")"
done
for program in tracewell tracewell-demo-target; do
    elf=$work/root/usr/bin/$program
    # Read whole first: grep -q would end the pipe early, and pipefail take that for a failure.
    readelf -W -d -l -S --dyn-syms "$elf" > "$work/elf.txt"
    grep -q 'BIND_NOW' "$work/elf.txt" || fail "$program is not linked with -z now"
    grep -q 'GNU_RELRO' "$work/elf.txt" || fail "$program has no RELRO segment"
    grep -q ' \.comment ' "$work/elf.txt" && fail "$program keeps its .comment section"
    grep -q '__stack_chk_fail' "$work/elf.txt" || fail "$program has no stack protector"
    grep -q '__[a-z]*printf_chk' "$work/elf.txt" || fail "$program has no fortified functions"
done

# Every tag lintian reports, informational and pedantic ones too, must be one the README's
# packaging notes explain: at present none is.
lintian -I -E --pedantic --fail-on none "$deb" > "$work/lintian.log" 2>&1
if grep -E '^[EWIPXO]: ' "$work/lintian.log"; then
    fail "lintian reports the tags above, which the README does not explain"
fi

# A second package from the same build is the same, byte for byte.
cpack -G DEB -B "$work/again" > "$work/cpack-again.log" 2>&1 || fail "the second cpack failed"
cmp "$deb" "$work/again/$(basename "$deb")" || fail "two package builds differ"

# The install manifest lists exactly what was installed; removing what it lists leaves nothing.
cmake --install "$build" --prefix "$work/staged" > /dev/null
find "$work/staged" -type f -o -type l | sort > "$work/installed"
sort "$build/install_manifest.txt" > "$work/manifest"
diff -u "$work/manifest" "$work/installed" || fail "install_manifest.txt differs from the installed files"
xargs rm -f < "$build/install_manifest.txt"
left=$(find "$work/staged" -type f -o -type l)
[ -z "$left" ] || fail "files left after removing the manifest: $left"
desktop-file-validate "$work/root/usr/share/applications/de.brackwen.Tracewell.desktop" \
    || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml" \
    || fail "appstreamcli validate"
grep -qx "StartupWMClass=tracewell" "$work/root/usr/share/applications/de.brackwen.Tracewell.desktop" \
    || fail "the desktop entry has no StartupWMClass=tracewell"
metainfo=$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml
grep -q '<url type="homepage">https://brackwen.de/tracewell/</url>' "$metainfo" || fail "metainfo homepage"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo screenshot"
zcat "$work/root/usr/share/doc/tracewell/changelog.gz" | grep -q -- "--replay" \
    || fail "the changelog does not mention --replay"
grep -q "<project_license>GPL-3.0-or-later</project_license>" \
    "$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml" || fail "metainfo license"
grep -q "<release version=\"$version\"" \
    "$work/root/usr/share/metainfo/de.brackwen.Tracewell.metainfo.xml" || fail "metainfo release"

bin=$work/root/usr/bin
[ "$("$bin/tracewell" --version)" = "tracewell $version" ] || fail "tracewell --version"
[ "$("$bin/tracewell-demo-target" --version)" = "tracewell-demo-target $version" ] \
    || fail "tracewell-demo-target --version"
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
