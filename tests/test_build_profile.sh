#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The settings a build fixes follow the profile asked for, whatever the build folder held
# before; a build without the sandbox refuses settings that name this machine, however
# spelt, or trust roots from its own folder; a build with them is not installed. Configures
# (and tries to install) only: $1 is the source folder.
set -uo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
configure() { # folder, then -D options; the output in $tmp/out
    local dir=$1
    shift
    cmake -S "$source_dir" -B "$dir" -DVELLICOR_TESTS=OFF -DVELLICOR_BENCH=OFF "$@" \
        >"$tmp/out" 2>&1
}
setting() { # folder, name: the value in the generated source
    sed -n "s/^const char \*const $2 = \"\(.*\)\";$/\1/p" "$1/settings/settings.cpp"
}
said() { # true when configure said the text; CMake wraps its messages' lines
    tr -s ' \n' '  ' <"$tmp/out" | grep -qF "$1"
}
expect() { # what, expected, actual
    [ "$2" = "$3" ] || fail "$1: expected \"$2\", got \"$3\""
}

# A folder configured for the sandbox, then asked for a build without it.
dir=$tmp/reused
configure "$dir" -DVELLICOR_SANDBOX_SETTINGS=ON || fail "the sandbox profile does not configure"
expect "sandbox login_url" "https://127.0.0.1:8443/api/accounts/login" "$(setting "$dir" login_url)"
grep -q "login_url: https://127.0.0.1:8443/api/accounts/login" "$tmp/out" ||
    fail "configure does not print the settings"
if configure "$dir" -DVELLICOR_SANDBOX=OFF; then
    fail "a build without the sandbox configured with the sandbox's settings"
fi
said "names this machine (127.0.0.1)" || { fail "no clear message:"; cat "$tmp/out"; }

# The same folder with the operator's profile: nothing of the sandbox's settings stays.
configure "$dir" -DVELLICOR_SANDBOX=OFF -DVELLICOR_SANDBOX_SETTINGS=OFF ||
    { fail "the operator's profile does not configure in the reused folder:"; cat "$tmp/out"; }
expect "operator login_url" "https://accounts.vellicor.example/api/accounts/login" \
    "$(setting "$dir" login_url)"
expect "operator node_list_url" "https://nodes.vellicor.example/api/vps/get_activation_yarm" \
    "$(setting "$dir" node_list_url)"
expect "operator ca_file" "" "$(setting "$dir" ca_file)"

# A value given explicitly wins over the profile.
configure "$tmp/explicit" -DVELLICOR_SANDBOX=OFF \
    -DVELLICOR_LOGIN_URL=https://login.example.net/api/accounts/login ||
    { fail "an explicit URL does not configure:"; cat "$tmp/out"; }
expect "explicit login_url" "https://login.example.net/api/accounts/login" \
    "$(setting "$tmp/explicit" login_url)"

# What a build without the sandbox refuses.
refused() { # message, then -D options
    local message=$1
    shift
    if configure "$tmp/refused" -DVELLICOR_SANDBOX=OFF "$@"; then
        fail "configured with $*"
    elif ! said "$message"; then
        fail "no \"$message\" for $*:"
        cat "$tmp/out"
    fi
    rm -rf "$tmp/refused"
}
refused "names this machine (localhost)" -DVELLICOR_NODE_LIST_URL=https://localhost:8444/x
refused "names this machine ([::1])" -DVELLICOR_TARVEL_URL=https://[::1]/
# The other spellings of this machine that resolvers take.
for host in "[0:0:0:0:0:0:0:1]" "[::]" "[::ffff:127.0.0.1]" 2130706433 127.1 0x7f.1 0177.0.0.1 \
    0x7f000001 0.0.0.0 app.localhost LocalHost. ip6-localhost ip6-loopback "[::1%25lo]" \
    "$(cat /proc/sys/kernel/hostname)"; do
    # Named as libcurl reads it: 2130706433 is 127.0.0.1 to it.
    refused "names this machine (" -DVELLICOR_LOGIN_URL="https://$host/api/accounts/login"
done
# Spellings that libcurl reads as this machine: a dot at the end, and slashes past two.
for url in "https://127.0.0.1./api/accounts/login" "https:///127.0.0.1:8443/api/accounts/login" \
    "https://127.1.:8443/"; do
    refused "names this machine" -DVELLICOR_LOGIN_URL="$url"
done
for url in "https:////localhost/api/accounts/login" "https://[::1/api/accounts/login"; do
    refused "is not a URL libcurl can read" -DVELLICOR_LOGIN_URL="$url"
done
# A query or a fragment right after the host.
refused "names this machine (127.0.0.1)" -DVELLICOR_LOGIN_URL="https://127.0.0.1?x"
refused "names this machine (127.0.0.1)" -DVELLICOR_LOGIN_URL="https://127.0.0.1#x"
# Hosts that only look like it.
for host in 128.0.0.1 10.127.0.1 127example.net "[::2]" 3232235777; do
    configure "$tmp/allowed" -DVELLICOR_SANDBOX=OFF \
        -DVELLICOR_LOGIN_URL="https://$host/api/accounts/login" ||
        { fail "$host is taken for this machine:"; cat "$tmp/out"; }
    rm -rf "$tmp/allowed"
done
refused "lies in the build folder" -DVELLICOR_CA_FILE="$tmp/refused/sandbox-certs/ca.pem"
refused "is not an https:// address" -DVELLICOR_LOGIN_URL=http://accounts.example.net/login

# Installing a build that talks to the sandbox stops before it copies anything.
configure "$tmp/sandbox" -DVELLICOR_SANDBOX_SETTINGS=ON || fail "the sandbox profile does not configure"
if cmake --install "$tmp/sandbox" --prefix "$tmp/prefix" >"$tmp/out" 2>&1; then
    fail "a sandbox build installed"
elif ! said "Not installed: login_url \"https://127.0.0.1:8443/api/accounts/login\" names this machine"; then
    fail "no clear message from the install:"
    cat "$tmp/out"
fi
[ ! -e "$tmp/prefix" ] || fail "the install copied: $(find "$tmp/prefix" | head)"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
