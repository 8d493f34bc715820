#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package as a packager would (Release, no tests, no benchmarks, with
# settings that need escaping), checks it with lintian and the binary's dynamic section,
# unpacks it into a scratch root and starts the program there from its desktop entry under a
# private Xvfb. Nothing is installed and only the processes started here are ended.
# Usage: deb_test.sh SOURCE_DIR APP_ID [RELEASE_DIR]
# RELEASE_DIR keeps the Release tree between runs: configured afresh each time, its objects
# reused where the sources and flags are unchanged. Without it the tree is a scratch one.
set -euo pipefail
source=$(realpath "$1")
id=$2
release=${3:-}
. "$(dirname "$0")/lib/testdesktop.sh"
desktop_begin

# A packaging build must not need the test tools: their CMake packages are hidden from it.
credit='Jane "JD" Doe \ ??='
screenshot='https://kavrin.invalid/shot.png?size=large&theme=light'
build=${release:-$work/build}
# A packager's first configure, whatever an earlier run cached; the objects stay for the build.
rm -f "$build/CMakeCache.txt"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_WERROR=ON \
    -DBUILD_TESTING=OFF -DKAVRIN_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON \
    "-DKAVRIN_MAKER_CREDIT=$credit" "-DKAVRIN_SCREENSHOT_URL=$screenshot" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail_now "configure without the test tools"; }
# Four jobs unless the caller gives the machine to the tests (scripts/test.sh does).
cmake --build "$build" -j "${KAVRIN_TEST_JOBS:-4}" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail_now "build"; }
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wl,-z,relro -Wl,-z,now; do
    grep -q -- "$flag" "$build/build.ninja" || fail_now "$flag missing from the Release build"
done
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
    { cat "$work/cpack.log"; fail_now "cpack"; }
deb=$(ls "$work"/kavrin-telemetry_*.deb)

# --pedantic shows every tag of the plain run, and its own (P:) besides.
lintian --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -qE '^[EW]: ' "$work/lintian.log" || fail_now "lintian --pedantic reports errors or warnings"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libqt6charts6 libqt6svg6 libsqlite3-0 libstdc++6 fonts-liberation; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
        fail_now "$needed missing from Depends"
done
# The dependencies can be met here; a simulation changes nothing.
apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail_now "apt-get --simulate"; }

root="$work/root"
dpkg -x "$deb" "$root"
program="$root/usr/bin/kavrin-telemetry"
entry="$root/usr/share/applications/$id.desktop"
for file in "$program" "$entry" "$root/usr/share/icons/hicolor/32x32/apps/$id.png" \
    "$root/usr/share/doc/kavrin-telemetry/copyright" "$root/usr/share/doc/kavrin-telemetry/changelog.gz" \
    "$root/usr/share/man/man1/kavrin-telemetry.1.gz" "$root/usr/bin/kavrin-decode" \
    "$root/usr/share/man/man1/kavrin-decode.1.gz"; do
    [ -f "$file" ] || fail_now "${file#"$root"} not in the package"
done
# The command-line decoder needs no widgets, is hardened as the program is, and runs from
# the package as it is.
decoder=$(readelf -d "$root/usr/bin/kavrin-decode")
! grep -q 'libQt6Widgets' <<<"$decoder" || fail_now "kavrin-decode links Qt Widgets"
grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$decoder" || fail_now "no BIND_NOW in kavrin-decode"
[ "$(printf 'RS30 120\n' | "$root/usr/bin/kavrin-decode")" = "$(printf '\t120 ? ? ? ? ? ? ? ? ? ? ? ? ? ? ?')" ] ||
    fail_now "the packaged kavrin-decode does not read a frame"

dynamic=$(readelf -d "$program")
grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail_now "no BIND_NOW in the dynamic section"
! grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic" || fail_now "the packaged program has an RPATH or RUNPATH"
readelf -h "$program" | grep -q 'Type:.*DYN' || fail_now "the packaged program is not position-independent"

# The settings that needed escaping arrive whole.
grep -qaF "$credit" "$program" || fail_now "the credit is not in the program as given"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
grep -qF "<image>${screenshot//&/&amp;}</image>" "$metainfo" || fail_now "the screenshot address is not escaped"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail_now "metainfo"; }
desktop-file-validate "$entry"

desktop_xvfb

# Started as the desktop's menu starts it: from the entry, by a launcher elsewhere, with the
# unpacked program first on the PATH.
home="$work/home"
mkdir -p "$home"
(cd / && HOME="$home" PATH="$root/usr/bin:$PATH" gio launch "$entry") >"$work/launch.log" 2>&1 ||
    { cat "$work/launch.log"; fail_now "gio launch"; }
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kavrin CW Telemetry Decoder$' | head -1) || true
[ -n "$window" ] || fail_now "no window"
pid=$(xdotool getwindowpid "$window")
[ "$(readlink "/proc/$pid/exe")" = "$program" ] || fail_now "the window is not the unpacked program's"
desktop_track "$pid"
cwd=$(readlink "/proc/$pid/cwd")
[ "$cwd" = "$home" ] || fail_now "working directory $cwd, not $home"

# The desktop matches the window to its entry by the window class.
wmclass=$(grep '^StartupWMClass=' "$entry" | cut -d= -f2-)
[ -n "$wmclass" ] || fail_now "the entry has no StartupWMClass"
xprop -id "$window" WM_CLASS | tee "$work/wmclass"
grep -qF "= \"$wmclass\", \"$wmclass\"" "$work/wmclass" || fail_now "WM_CLASS does not match StartupWMClass=$wmclass"
pass "the unpacked program shows its window from its entry, in the user's home, class $wmclass"

# Files given to the entry reach the program whole, however they are named.
received="$work/a frame \$HOME \"quoted\".txt"
printf 'RS30 120 77 96 12 8 7 23 21 19 18 5 3 1 1 0 0 RS30\n' >"$received"
kill "$pid"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
(cd / && HOME="$home" PATH="$root/usr/bin:$PATH" gio launch "$entry" "$received") >"$work/launch.log" 2>&1 ||
    { cat "$work/launch.log"; fail_now "gio launch with a file"; }
window=
for _ in $(seq 40); do
    window=$(xdotool search --onlyvisible --name '^Kavrin CW Telemetry Decoder$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.25
done
[ -n "$window" ] || fail_now "no window for a file"
pid=$(xdotool getwindowpid "$window")
desktop_track "$pid"
tr '\0' '\n' <"/proc/$pid/cmdline" >"$work/cmdline"
[ "$(sed -n 2p "$work/cmdline")" = "$received" ] && [ "$(wc -l <"$work/cmdline")" = 2 ] &&
    pass "a file given to the entry reaches the program as one argument" ||
    fail "the program got $(cat -A "$work/cmdline"), not the one file"
desktop_summary
