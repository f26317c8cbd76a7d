#!/usr/bin/python3
"""Local stand-in for the service's web API and the translation service.

One process on 127.0.0.1 answers the web API (with or without the "/pcapi" prefix),
the translation endpoint "/api" and a control API under "/__test/" for tests.
See README.md beside this file.
"""

import argparse
import base64
import copy
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import translate  # noqa: E402
import webapi  # noqa: E402

DEFAULT_APP_KEY = "a1b2c3d4e5f60718"
DEFAULT_APP_SECRET = "LocalStandInSecretForTests012345"
DEFAULT_PREFIX = "/pcapi"
DEFAULT_MAX_SKEW_S = 600
CONTROL_PREFIX = "/__test/"
TRANSLATE_PATH = "/api"
SOCKET_TIMEOUT_S = 60
TLS_HANDSHAKE_TIMEOUT_S = 10

PRESETS = {
    "http_500": {"status": 500, "body": "Internal Server Error"},
    "malformed_json": {"body": "{\"code\": 0, \"errorCode\": \"0\", \"translation\": ["},
    "empty_body": {"body": ""},
    "drop": {"drop": True},
    "slow": {"delay_ms": 3500},
    "kicked": {"json": webapi.envelope(webapi.CODE_KICKED, "signed in on another device")},
    # Failures of the translation service's reply.
    "error_code": {"json": {"errorCode": "411", "detail": "access frequency limited"}},
    "numeric_error_code": {"json": {"errorCode": 0, "translation": ["x"]}},
    "empty_translation": {"json": {"errorCode": "0", "translation": []}},
}

SCENARIO_KEYS = frozenset(("path", "method", "status", "body", "json", "body_base64",
                           "body_size", "headers", "delay_ms", "drop", "times", "preset"))
# A "body_size" body is written in pieces of this many bytes, so that it is never held whole.
SIZED_BODY_CHUNK = 1 << 16
SIZED_BODY_HEAD = b'{"errorCode":"0","code":0,"translation":["'
SIZED_BODY_TAIL = b'"]}'


class ScenarioError(ValueError):
    pass


def route_of(path, prefix):
    """Path without the query and without the API prefix; double slashes are kept."""
    path = path.split("?", 1)[0]
    if prefix and (path == prefix or path.startswith(prefix + "/")):
        path = path[len(prefix):]
    return path


def check_scenario(raw, prefix):
    if not isinstance(raw, dict):
        raise ScenarioError("a scenario is a JSON object")
    unknown = set(raw) - SCENARIO_KEYS
    if unknown:
        raise ScenarioError("unknown scenario members: " + ", ".join(sorted(unknown)))
    sc = {}
    if "preset" in raw:
        preset = PRESETS.get(raw["preset"])
        if preset is None:
            raise ScenarioError("unknown preset %r; known: %s" % (raw["preset"], ", ".join(sorted(PRESETS))))
        sc.update(copy.deepcopy(preset))
    sc.update({k: v for k, v in raw.items() if k != "preset"})
    if not isinstance(sc.get("path"), str) or not sc["path"].startswith("/"):
        raise ScenarioError("path must be a string beginning with /")
    sc["route"] = route_of(sc["path"], prefix)
    if "method" in sc and sc["method"] is not None:
        if not isinstance(sc["method"], str):
            raise ScenarioError("method must be a string")
        sc["method"] = sc["method"].upper()
    if sum(k in sc for k in ("body", "json", "body_base64", "body_size")) > 1:
        raise ScenarioError("give at most one of body, json, body_base64, body_size")
    if "body_size" in sc:
        size = sc["body_size"]
        if (not isinstance(size, int) or isinstance(size, bool)
                or size < len(SIZED_BODY_HEAD) + len(SIZED_BODY_TAIL)):
            raise ScenarioError("body_size must be an integer >= %d"
                                % (len(SIZED_BODY_HEAD) + len(SIZED_BODY_TAIL)))
    if "body" in sc and not isinstance(sc["body"], str):
        raise ScenarioError("body must be a string")
    if "body_base64" in sc:
        try:
            base64.b64decode(sc["body_base64"], validate=True)
        except (TypeError, ValueError):
            raise ScenarioError("body_base64 is not base64")
    status = sc.get("status")
    if status is not None and (not isinstance(status, int) or isinstance(status, bool)
                               or not 100 <= status <= 999):
        raise ScenarioError("status must be an integer from 100 to 999")
    delay = sc.get("delay_ms", 0)
    if not isinstance(delay, (int, float)) or isinstance(delay, bool) or delay < 0:
        raise ScenarioError("delay_ms must be a number >= 0")
    if not isinstance(sc.get("drop", False), bool):
        raise ScenarioError("drop must be true or false")
    times = sc.get("times")
    if times is not None and (not isinstance(times, int) or isinstance(times, bool) or times < 1):
        raise ScenarioError("times must be null or an integer >= 1")
    headers = sc.get("headers", {})
    if not isinstance(headers, dict) or not all(
            isinstance(k, str) and isinstance(v, str) for k, v in headers.items()):
        raise ScenarioError("headers must map names to strings")
    return sc


class State:
    """Scenarios and records, shared by the handler threads."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.lock = threading.Lock()
        self.scenarios = []
        self.records = []
        self.connections = 0   # accepted since the start; numbers the connections

    def add(self, raw_list):
        checked = [check_scenario(raw, self.prefix) for raw in raw_list]
        with self.lock:
            self.scenarios.extend(checked)
            return len(self.scenarios)

    def take(self, method, route):
        """First matching scenario in the order added; counted uses run out."""
        with self.lock:
            for i, sc in enumerate(self.scenarios):
                if sc["route"] != route or sc.get("method") not in (None, method):
                    continue
                if sc.get("times") is not None:
                    sc["times"] -= 1
                    if sc["times"] == 0:
                        del self.scenarios[i]
                return copy.deepcopy(sc)
        return None

    def new_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, entry):
        """Keeps the request's record. "answered_before" is how many of the requests recorded
        before it were answered by then, so that tests can tell order without clocks."""
        with self.lock:
            entry["answered"] = False
            entry["answered_before"] = sum(1 for r in self.records if r["answered"])
            self.records.append(entry)

    def answer(self, entry):
        with self.lock:
            entry["answered"] = True

    def reset(self):
        with self.lock:
            self.scenarios.clear()
            self.records.clear()


class Request:
    def __init__(self, method, target, headers, body, prefix, base_url):
        self.method = method
        self.target = target
        path, _, self.query = target.partition("?")
        self.path = path
        self.route = route_of(path, prefix)
        self.query_pairs = urllib.parse.parse_qsl(self.query, keep_blank_values=True)
        self.headers = headers
        self.body = body
        self.base_url = base_url

    def query_value(self, name):
        for k, v in self.query_pairs:
            if k == name:
                return v
        return None

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def json_body(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None

    def as_record(self):
        query_dict = {}
        for k, v in self.query_pairs:
            query_dict.setdefault(k, []).append(v)
        try:
            body, encoding = self.body.decode("utf-8"), "utf-8"
        except UnicodeDecodeError:
            body, encoding = base64.b64encode(self.body).decode("ascii"), "base64"
        return {
            "time": time.time(),
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "route": self.route,
            "query": self.query,
            "query_pairs": [list(p) for p in self.query_pairs],
            "query_dict": query_dict,
            "headers": [list(h) for h in self.headers],
            "body": body,
            "body_encoding": encoding,
        }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"   # needed for "Expect: 100-continue" handling
    timeout = SOCKET_TIMEOUT_S
    server_version = "LocalServiceStandIn/1"

    def setup(self):
        super().setup()
        self.connection_number = self.server.state.new_connection()

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_GET

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def dispatch(self):
        srv = self.server
        try:
            body = self.read_body()
        except (ValueError, OSError):
            self.send_reply(400, b"bad body", "text/plain")
            return
        req = Request(self.command, self.path, list(self.headers.items()), body,
                      srv.state.prefix, srv.base_url)
        if req.path.startswith(CONTROL_PREFIX):
            self.control(req)
            return
        entry = req.as_record()
        entry["connection"] = self.connection_number
        srv.state.record(entry)
        sc = srv.state.take(req.method, req.route)
        if sc is not None and sc.get("delay_ms"):
            time.sleep(sc["delay_ms"] / 1000.0)
        # Before the first byte of the reply: a client holding the reply cannot have sent its
        # next request before this.
        srv.state.answer(entry)
        if sc is not None:
            if sc.get("drop"):
                self.close_connection = True
                self.server.drop_connection(self.connection)
                return
            if any(k in sc for k in ("body", "json", "body_base64", "body_size")):
                self.send_scenario(sc)
                return
        status, payload, ctype = self.default_reply(req)
        if sc is not None and sc.get("status") is not None:
            status = sc["status"]
        extra = sc.get("headers", {}) if sc is not None else {}
        self.send_reply(status, payload, ctype, extra)

    def default_reply(self, req):
        srv = self.server
        if req.route == TRANSLATE_PATH:
            if req.method != "POST":
                return 405, b"", "text/plain"
            status, obj = srv.translator.handle(req.header("Content-Type"), req.body)
            return status, translate.dumps(obj).encode("utf-8"), "application/json; charset=utf-8"
        if req.method == "GET" and req.route in webapi.PAGES:
            html = webapi.PAGE_HTML.format(title=webapi.PAGES[req.route])
            return 200, html.encode("utf-8"), "text/html; charset=utf-8"
        handler = srv.routes.get((req.method, req.route))
        if handler is None:
            known = any(route == req.route for _, route in srv.routes)
            status = 405 if known else 404
            obj = webapi.envelope(status, "method not allowed" if known else "no such path")
        else:
            status, obj = handler(req)
        return status, translate.dumps(obj).encode("utf-8"), "application/json; charset=utf-8"

    def send_scenario(self, sc):
        if "body_size" in sc:
            self.send_sized(sc)
            return
        if "json" in sc:
            payload = translate.dumps(sc["json"]).encode("utf-8")
            ctype = "application/json; charset=utf-8"
        elif "body_base64" in sc:
            payload, ctype = base64.b64decode(sc["body_base64"]), "application/octet-stream"
        else:
            payload, ctype = sc["body"].encode("utf-8"), "application/json; charset=utf-8"
        self.send_reply(sc.get("status") or 200, payload, ctype, sc.get("headers", {}))

    def send_sized(self, sc):
        """A JSON translation reply of exactly body_size bytes, written piece by piece; a client
        that stops reading ends it."""
        size = sc["body_size"]
        self.send_response(sc.get("status") or 200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.write(SIZED_BODY_HEAD)
        left = size - len(SIZED_BODY_HEAD) - len(SIZED_BODY_TAIL)
        chunk = b"x" * SIZED_BODY_CHUNK
        try:
            while left > 0:
                n = min(left, SIZED_BODY_CHUNK)
                self.wfile.write(chunk[:n])
                left -= n
            self.wfile.write(SIZED_BODY_TAIL)
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def send_reply(self, status, payload, ctype, extra_headers=None):
        self.send_response(status)
        headers = {"Content-Type": ctype}
        headers.update(extra_headers or {})
        for name, value in headers.items():
            if name.lower() != "content-length":
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def control(self, req):
        srv = self.server
        name = req.path[len(CONTROL_PREFIX):]
        def reply(status, obj):
            self.send_reply(status, translate.dumps(obj).encode("utf-8"),
                            "application/json; charset=utf-8")
        if name == "scenario" and req.method == "POST":
            raw = req.json_body()
            try:
                count = srv.state.add(raw if isinstance(raw, list) else [raw])
            except ScenarioError as e:
                reply(400, {"ok": False, "error": str(e)})
                return
            reply(200, {"ok": True, "scenarios": count})
        elif name == "scenarios" and req.method == "GET":
            with srv.state.lock:
                reply(200, srv.state.scenarios)
        elif name == "reset" and req.method == "POST":
            srv.state.reset()
            srv.web.reset()
            reply(200, {"ok": True})
        elif name in ("options", "qr/scan", "kick") and req.method == "POST":
            raw = req.json_body()
            try:
                if name == "options":
                    srv.web.set_options(raw)
                    reply(200, {"ok": True})
                elif name == "qr/scan":
                    reply(200, {"ok": True, "scanned": srv.web.scan(raw)})
                else:
                    srv.web.kick(raw)
                    reply(200, {"ok": True})
            except webapi.OptionError as e:
                reply(400, {"ok": False, "error": str(e)})
        elif name == "requests" and req.method == "GET":
            with srv.state.lock:
                reply(200, srv.state.records)
        elif name == "connections" and req.method == "GET":
            with srv.state.lock:
                used = sorted({r["connection"] for r in srv.state.records})
                reply(200, {"accepted": srv.state.connections, "used": len(used),
                            "numbers": used})
        else:
            reply(404, {"ok": False, "error": "unknown control request"})


class StandInServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, ssl_context, state, web, translator, quiet):
        self.ssl_context = ssl_context
        self.state = state
        self.web = web
        self.routes = web.routes()
        self.translator = translator
        self.quiet = quiet
        super().__init__(("127.0.0.1", port), Handler)
        scheme = "https" if ssl_context else "http"
        self.base_url = "%s://127.0.0.1:%d" % (scheme, self.server_address[1])

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a slow or
        # refusing peer does not hold up the accept loop.
        if self.ssl_context is None:
            super().finish_request(request, client_address)
            return
        request.settimeout(TLS_HANDSHAKE_TIMEOUT_S)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if not self.quiet:
                sys.stderr.write("TLS handshake with %s:%d failed: %s\n" % (client_address + (e,)))
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            self.drop_connection(tls)

    def handle_error(self, request, client_address):
        # A client that gave up on a delayed reply is expected, not an error.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, socket.timeout)):
            return
        super().handle_error(request, client_address)

    @staticmethod
    def drop_connection(sock):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def load_scenario_file(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return data if isinstance(data, list) else [data]


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 chooses one")
    p.add_argument("--port-file", help="write the port number to this file when listening")
    p.add_argument("--tls-cert", help="server certificate (PEM); serve HTTPS with --tls-key")
    p.add_argument("--tls-key", help="private key of --tls-cert (PEM)")
    p.add_argument("--app-key", default=DEFAULT_APP_KEY,
                   help="translation application key (default %(default)s)")
    p.add_argument("--app-secret", default=DEFAULT_APP_SECRET,
                   help="translation application secret (default: the documented test secret)")
    p.add_argument("--max-clock-skew", type=int, default=DEFAULT_MAX_SKEW_S,
                   help="seconds curtime may differ from the clock; 0 turns the check off")
    p.add_argument("--prefix", default=DEFAULT_PREFIX,
                   help="web-API path prefix, also accepted without it (default %(default)s)")
    p.add_argument("--scenario", action="append", default=[],
                   help="JSON file with one scenario or a list of them (repeatable)")
    p.add_argument("--paragraph-parse", type=int, choices=(0, 1), default=1,
                   help="paragraph_parse of /config/get (default 1)")
    p.add_argument("--nickname", default=webapi.WebApiOptions().nickname)
    p.add_argument("--sms-code", default="", help="the only SMS code accepted; empty: any")
    p.add_argument("--qr-pending-polls", type=int, default=2,
                   help="QR polls answered 'not scanned' before the token (default 2)")
    p.add_argument("--qr-pending-code", type=int, default=0,
                   help="'code' of a 'not scanned' QR poll reply (default 0)")
    p.add_argument("--update-version-code", type=int, default=0,
                   help="versionCode of /app/update, a*1000000+b*1000+c (default 0: no update)")
    p.add_argument("--quiet", action="store_true", help="no request log on stderr")
    args = p.parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        p.error("--tls-cert and --tls-key go together")
    return args


def make_server(args):
    ctx = None
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
    opt = webapi.WebApiOptions()
    opt.paragraph_parse = bool(args.paragraph_parse)
    opt.nickname = args.nickname
    opt.sms_code = args.sms_code
    opt.qr_pending_polls = args.qr_pending_polls
    opt.qr_pending_code = args.qr_pending_code
    opt.update_version_code = args.update_version_code
    state = State(args.prefix.rstrip("/"))
    for path in args.scenario:
        state.add(load_scenario_file(path))
    translator = translate.TranslateService(args.app_key, args.app_secret, args.max_clock_skew)
    return StandInServer(args.port, ctx, state, webapi.WebApi(opt), translator, args.quiet)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        server = make_server(args)
    except (OSError, ValueError, ScenarioError) as e:
        sys.stderr.write("cannot start: %s\n" % e)
        return 1
    port = server.server_address[1]

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
