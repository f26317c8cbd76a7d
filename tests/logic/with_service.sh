#!/usr/bin/env bash
# Runs one Windows test executable under cmake/wine-run.sh beside two HTTPS instances of the
# service stand-in on loopback: one whose certificate comes from the test CA, one whose
# certificate comes from a CA that nobody trusts. Both servers end with the run.
# Wine builds its ROOT store from the host's CA bundle at every process start and keeps no
# certificate added at run time, so the test CA is trusted the way an operator would trust it:
# the run sees a bundle with the test CA added, bind-mounted over the host's in a mount
# namespace of its own; the host's bundle and every other process stay as they are.
#   with_service.sh CERT_DIR TEST_EXE [ARGS...]
set -u
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
certs=$1
shift

"$top/tools/service/make_certs.sh" "$certs" >/dev/null || exit 1
run=$(mktemp -d /tmp/zavora-service.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

start_server() { # name cert key
  /usr/bin/python3 "$top/tools/service/server.py" --port 0 --port-file "$run/$1.port" \
    --tls-cert "$2" --tls-key "$3" --quiet &
  pids+=($!)
}
start_server trusted "$certs/server.pem" "$certs/server.key"
start_server untrusted "$certs/untrusted-server.pem" "$certs/untrusted-server.key"
for name in trusted untrusted; do
  for _ in $(seq 200); do [ -s "$run/$name.port" ] && break; sleep 0.05; done
  [ -s "$run/$name.port" ] || { echo "with_service: the $name server did not start" >&2; exit 1; }
done

# By name, not by address: libcurl's own check of the peer (see kr_tls.h) matches the host
# against the certificate's DNS names only. localhost is the loopback address.
trusted="https://localhost:$(cat "$run/trusted.port")"
export ZAVORA_TEST_SERVICE=$trusted
export ZAVORA_TEST_UNTRUSTED_SERVICE="https://localhost:$(cat "$run/untrusted.port")"
export ZAVORA_TRANSLATE_URL=$trusted/api
# The stand-in's test values, not those of any real installation.
export ZAVORA_TRANSLATE_APP_KEY=a1b2c3d4e5f60718
export ZAVORA_TRANSLATE_APP_SECRET=LocalStandInSecretForTests012345

bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$certs/ca.pem" >"$run/bundle.pem"
unshare --mount --propagation private /bin/sh -c \
  'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$run/bundle.pem" "$bundle" \
  "$top/cmake/wine-run.sh" "$@"
