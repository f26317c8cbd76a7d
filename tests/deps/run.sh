#!/usr/bin/env bash
# Builds the dependency smoke test with the mingw-w64 toolchain and runs it under Wine in a
# private prefix, next to two HTTPS servers on loopback with certificates of test CAs.
# Usage: tests/deps/run.sh [gtest args...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${DEPS_SMOKE_BUILD:-$root/build/deps-smoke}

prefix=$("$root/tools/deps/build.sh" | tail -n 1)
cmake -S "$root/tests/deps" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKR_DEPS_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j 8

tmp=$(mktemp -d /tmp/deps-smoke-XXXXXX)
export WINEPREFIX=/tmp/deps-wine-$$ WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# A console program: it needs no X display, and must not use somebody else's.
unset DISPLAY WAYLAND_DISPLAY
server_pids=()
cleanup() {
    local pid
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$tmp"
}
trap cleanup EXIT

# Two test CAs, each with a certificate for "localhost" only, valid for two days.
make_ca_and_cert() { # <name>
    local n=$1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$n-ca.key" -out "$n-ca.pem" -days 2 \
        -subj "/CN=Deps Smoke $n CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey rsa:2048 -nodes -keyout "$n.key" -out "$n.csr" -subj "/CN=localhost"
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$n.ext"
    openssl x509 -req -in "$n.csr" -CA "$n-ca.pem" -CAkey "$n-ca.key" -CAcreateserial -days 2 \
        -extfile "$n.ext" -out "$n.pem"
}
for n in trusted untrusted; do
    (cd "$tmp" && make_ca_and_cert "$n") >/dev/null 2>&1
    /usr/bin/python3 "$root/tests/deps/https_server.py" "$tmp/$n.pem" "$tmp/$n.key" \
        "$tmp/$n.port" &
    server_pids+=($!)
done

wineboot -i >/dev/null 2>&1
wineserver -w
for n in trusted untrusted; do
    for _ in $(seq 100); do [ -s "$tmp/$n.port" ] && break; sleep 0.1; done
    [ -s "$tmp/$n.port" ] || { echo "the $n HTTPS server did not start" >&2; exit 1; }
done
wine "$build/deps_smoke.exe" --trust-root "$(winepath -w "$tmp/trusted-ca.pem")"
DEPS_SMOKE_TRUSTED_PORT=$(cat "$tmp/trusted.port")
DEPS_SMOKE_UNTRUSTED_PORT=$(cat "$tmp/untrusted.port")
DEPS_SMOKE_UNTRUSTED_CA=$(winepath -w "$tmp/untrusted-ca.pem")
export DEPS_SMOKE_TRUSTED_PORT DEPS_SMOKE_UNTRUSTED_PORT DEPS_SMOKE_UNTRUSTED_CA

cd "$build"
wine "$build/deps_smoke.exe" "$@"
