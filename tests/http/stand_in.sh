#!/usr/bin/env bash
# ctest fixture: starts the service stand-in three times on free loopback ports, for the tests
# of kr::Http and the settings store, and stops them again.
#   stand_in.sh start DIR   plain HTTP, HTTPS with the test CA's certificate, HTTPS with the
#                           untrusted CA's certificate; DIR gets {http,https,untrusted}.port,
#                           the .pid files and certs/ (ca.pem is what the tests trust)
#   stand_in.sh stop DIR    ends the three servers started by "start"
# The tests find DIR in ZAVORA_TEST_SERVICE_DIR.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
cmd=$1
dir=$2

stop() {
  for name in http https untrusted; do
    if [ -s "$dir/$name.pid" ]; then
      kill "$(cat "$dir/$name.pid")" 2>/dev/null
      rm -f "$dir/$name.pid"
    fi
  done
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi

mkdir -p "$dir"
stop
rm -f "$dir"/*.port
"$top/tools/service/make_certs.sh" "$dir/certs" >"$dir/certs.log" 2>&1 || {
  cat "$dir/certs.log" >&2
  exit 1
}

serve() { # name, extra options...
  local name=$1
  shift
  setsid /usr/bin/python3 "$top/tools/service/server.py" --port 0 \
    --port-file "$dir/$name.port" "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}
serve http
serve https --tls-cert "$dir/certs/server.pem" --tls-key "$dir/certs/server.key"
serve untrusted --tls-cert "$dir/certs/untrusted-server.pem" \
  --tls-key "$dir/certs/untrusted-server.key"

for _ in $(seq 100); do
  if [ -s "$dir/http.port" ] && [ -s "$dir/https.port" ] && [ -s "$dir/untrusted.port" ]; then
    exit 0
  fi
  sleep 0.1
done
echo "the stand-in did not start:" >&2
cat "$dir"/*.log >&2
stop
exit 1
