#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package with scripts/package into a temporary folder and checks it:
# the files it holds, the Qt its dependencies name, lintian, the desktop entry and
# AppStream validators on the packaged files, and that the packaged binary answers
# --version with no display. $1: the project version; $2: the Qt it is built with (5 or 6);
# $3: the folder to build in (a temporary folder in it; default $TMPDIR). A folder as deep in
# each clone, the test's build folder, lets the compiler cache take one clone's objects for
# the next.
set -uo pipefail
version=$1
qt=${2:-5}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
id=example.vellicor.Vellicor
tmp=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/package-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! VELLICOR_QT_MAJOR=$qt "$source_dir/scripts/package" "$tmp/build" "$tmp" >"$tmp/package.log" \
    2>&1 </dev/null; then
    cat "$tmp/package.log"
    echo "FAIL: scripts/package did not build the package"
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$tmp/vellicor_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb"); the package folder holds: $(ls "$tmp")"
    exit 1
fi

# 1. Exactly the client's files, and no folders but the ones leading to them.
expected="./usr/bin/vellicor
./usr/share/applications/$id.desktop
./usr/share/doc/vellicor/changelog.gz
./usr/share/doc/vellicor/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/vellicor.1.gz
./usr/share/metainfo/$id.metainfo.xml"
listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c cannot read the package"
files=$(awk '$1 !~ /^d/ {print $NF}' <<<"$listing" | sort)
if [ "$files" != "$expected" ]; then
    fail "the package's files differ from the expected ones (< expected, > packaged):"
    diff <(echo "$expected") <(echo "$files")
fi
dirs=$(awk '$1 ~ /^d/ && $NF != "./" {print $NF}' <<<"$listing" | sed 's|/$||' | sort)
needed_dirs=$(while read -r f; do
    d=$(dirname "$f")
    while [ "$d" != . ]; do echo "$d"; d=$(dirname "$d"); done
done <<<"$expected" | sort -u)
if [ "$dirs" != "$needed_dirs" ]; then
    fail "the package's folders differ from those its files need (< needed, > packaged):"
    diff <(echo "$needed_dirs") <(echo "$dirs")
fi

odd=$(awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") ||
           ($NF == "./usr/bin/vellicor" && $1 != "-rwxr-xr-x") ||
           ($1 !~ /^d/ && $NF != "./usr/bin/vellicor" && $1 != "-rw-r--r--")' <<<"$listing")
[ -z "$odd" ] || fail "entries not root/root with 0755 folders and program, 0644 files:"$'\n'"$odd"

# 2. The libraries of the Qt it was built with, none of the other's, and that Qt's Wayland
# platform plugin recommended; lintian finds no error and no warning.
depends=$(dpkg-deb -f "$deb" Depends)
other=$((qt == 5 ? 6 : 5))
for lib in core dbus gui widgets; do
    grep -Eq "(^|, )libqt$qt$lib$qt" <<<"$depends" || fail "Depends names no libqt$qt$lib: $depends"
done
! grep -q "libqt$other" <<<"$depends" || fail "Depends names Qt $other's libraries: $depends"
wayland_plugin=$([ "$qt" = 5 ] && echo qtwayland5 || echo qt6-wayland)
grep -Eq "(^|, )$wayland_plugin(,|$)" <<<"$(dpkg-deb -f "$deb" Recommends)" ||
    fail "Recommends has no $wayland_plugin: $(dpkg-deb -f "$deb" Recommends)"
listed_twice=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | sort | uniq -d)
[ -z "$listed_twice" ] || fail "Depends lists $listed_twice more than once: $depends"
grep -Eq "(^|, )libcurl4 \(>= 7\.87\)" <<<"$depends" ||
    fail "Depends does not ask for the libcurl CMake asks for (7.87): $depends"
report=$(lintian --fail-on error,warning "$deb" 2>/dev/null) ||
    fail "lintian reports errors or warnings:"$'\n'"$report"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x cannot unpack the package"
share=$tmp/root/usr/share

# 3. The validators on the packaged desktop entry and metadata, and the releases they name.
report=$(desktop-file-validate "$share/applications/$id.desktop" 2>&1) ||
    fail "desktop-file-validate refuses the desktop entry:"$'\n'"$report"
report=$(appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate refuses the metainfo:"$'\n'"$report"
grep -q "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo names no release $version"
zcat "$share/doc/vellicor/changelog.gz" | head -1 | grep -q "^vellicor ($version)" ||
    fail "the changelog's latest entry is not $version"

# 4. The packaged binary answers --version without any display, and carries no RPATH.
binary=$tmp/root/usr/bin/vellicor
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" --version </dev/null 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "vellicor --version exited with $status: $answer"
expected="vellicor $version
account service: https://accounts.vellicor.example
node directory: https://nodes.vellicor.example"
[ "$answer" = "$expected" ] || fail "vellicor --version printed \"$answer\", not \"$expected\""
# 5. The settings baked into it: the operator's addresses, none of the sandbox's, and the
# loud warning scripts/package gives for the placeholder hosts.
strings -a "$binary" >"$tmp/strings"
for url in https://accounts.vellicor.example/api/accounts/login \
    https://accounts.vellicor.example/ \
    https://nodes.vellicor.example/api/vps/get_activation_yarm; do
    # A string ends where its zero byte is, but what the linker puts before it may be
    # printable too (a vector constant of spaces): the line must end with it.
    awk -v url="$url" 'substr($0, length($0) - length(url) + 1) == url { found = 1 }
        END { exit !found }' "$tmp/strings" || fail "the packaged binary does not hold $url"
done
if grep -Eq '127\.0\.0\.1|localhost|sandbox-certs' "$tmp/strings"; then
    fail "the packaged binary holds the sandbox's settings:"$'\n'"$(
        grep -E '127\.0\.0\.1|localhost|sandbox-certs' "$tmp/strings")"
fi
grep -q "WARNING: this package talks to the placeholder hosts" "$tmp/package.log" ||
    fail "scripts/package gave no warning for the placeholder hosts"

if readelf -d "$binary" | grep -Eq 'RPATH|RUNPATH'; then
    fail "the packaged binary carries an RPATH: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; package: $(basename "$deb")"
    exit 1
fi
echo "$(basename "$deb") (Qt $qt): files, dependencies, lintian, validators, --version and" \
    "settings all right"
