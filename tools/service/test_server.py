"""Tests of the local service stand-in, run as a real process over real HTTP(S)."""

import base64
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
SERVER = os.path.join(HERE, "server.py")
MAKE_CERTS = os.path.join(HERE, "make_certs.sh")

# The documented defaults of server.py, restated so that a change there shows here.
APP_KEY = "a1b2c3d4e5f60718"
APP_SECRET = "LocalStandInSecretForTests012345"
FIELDS = ("q", "from", "to", "appKey", "salt", "signType", "sign", "curtime")


class StandIn:
    """One server process; stopped by close()."""

    def __init__(self, *args, tls=None):
        self.tmp = tempfile.mkdtemp(prefix="svc-test-")
        port_file = os.path.join(self.tmp, "port")
        cmd = [PYTHON, SERVER, "--port", "0", "--port-file", port_file, "--quiet"] + list(args)
        if tls:
            cmd += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
        if not m:
            self.proc.kill()
            raise AssertionError("no listening line: %r, stderr %r" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))
        with open(port_file) as f:
            self.port_file_text = f.read()
        self.tls = tls

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def connection(self, timeout=10, context=None, host="127.0.0.1"):
        if self.tls:
            return http.client.HTTPSConnection(host, self.port, timeout=timeout, context=context)
        return http.client.HTTPConnection(host, self.port, timeout=timeout)

    def call(self, method, path, body=None, headers=None, timeout=10, context=None, host="127.0.0.1"):
        """(status, body bytes); headers is a list of pairs, sent exactly as given."""
        conn = self.connection(timeout, context, host)
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            data = body.encode("utf-8") if isinstance(body, str) else body
            for name, value in headers or []:
                conn.putheader(name, value)
            if data is not None:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, headers=None, **kw):
        status, data = self.call(method, path, body, headers, **kw)
        return status, json.loads(data.decode("utf-8"))

    def control(self, name, obj=None, **kw):
        if obj is None and name != "reset":
            return self.json("GET", "/__test/" + name, **kw)
        return self.json("POST", "/__test/" + name, json.dumps(obj if obj is not None else {}),
                         [("Content-Type", "application/json")], **kw)


COMMON_QUERY = "?version=1002002&channel=default&u=0123456789abcdef0123456789abcdef&uid="
JSON_HEADERS = [("Content-Type", "application/json")]


def sha256_by_openssl(text):
    """The digest computed by another implementation than the server's."""
    out = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=text.encode("utf-8"),
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    return out.split()[0]


def form(text, src="en", dst="zh-CHS", key=APP_KEY, secret=APP_SECRET, salt=None,
         curtime=None, sign_input=None, order=FIELDS, sign=None):
    """A request body as the client builds it; sign_input defaults to the text itself."""
    salt = salt or os.urandom(16).hex()
    curtime = str(int(time.time())) if curtime is None else curtime
    if sign is None:
        signed = key + (text if sign_input is None else sign_input) + salt + curtime + secret
        sign = hashlib.sha256(signed.encode("utf-8")).hexdigest()
    values = {"q": urllib.parse.quote(text, safe=""), "from": src, "to": dst, "appKey": key,
              "salt": salt, "signType": "v3", "sign": sign, "curtime": curtime}
    return "&".join(name + "=" + values[name] for name in order)


FORM_HEADERS = [("Content-Type", "application/x-www-form-urlencoded")]


class HttpTestCase(unittest.TestCase):
    server_args = ()

    @classmethod
    def setUpClass(cls):
        cls.srv = StandIn(*cls.server_args)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.assertEqual(self.srv.control("reset")[0], 200)


class WebApiDefaults(HttpTestCase):
    def test_port_file_holds_the_reported_port(self):
        self.assertEqual(self.srv.port_file_text, "%d\n" % self.srv.port)

    def test_config_with_and_without_prefix(self):
        for prefix in ("/pcapi", ""):
            status, r = self.srv.json("GET", prefix + "/config/get" + COMMON_QUERY
                                      + "&key=qq_kefu,trans_config")
            self.assertEqual((status, r["code"], r["msg"]), (200, 0, "ok"))
            config = r["data"]["config"]
            self.assertIsInstance(config["qq_kefu"], str)
            trans = json.loads(config["trans_config"])
            self.assertIs(trans["paragraph_parse"], True)
            self.assertIsInstance(trans["vertical_ocr"], str)
            self.assertIsInstance(trans["precise_ocr"], str)

    def test_banners_end_with_the_home_notice(self):
        _, r = self.srv.json("GET", "/pcapi/banner/list" + COMMON_QUERY + "&category=home_notice")
        banners = r["data"]["banners"]
        self.assertEqual(len(banners), 2)
        self.assertEqual([b["bannerCode"] for b in banners], ["home_banner_2", "home_notice_1"])
        notice = banners[-1]
        self.assertIsInstance(notice["title"], str)
        url = json.loads(notice["action"])["params"]["url"]
        self.assertEqual(url, "http://127.0.0.1:%d/page/notice" % self.srv.port)
        status, page = self.srv.call("GET", "/page/notice")
        self.assertEqual(status, 200)
        self.assertIn(b"<html>", page)

    def test_user_info_needs_a_token(self):
        cases = [
            ([("Access-Token", "tok-1")], 0),
            ([("Access-Token", "")], 10401),
            ([], 10401),
        ]
        for headers, code in cases:
            with self.subTest(headers=headers):
                status, r = self.srv.json("GET", "/pcapi/user/info" + COMMON_QUERY, headers=headers)
                self.assertEqual((status, r["code"]), (200, code))
                self.assertIsInstance(r["msg"], str)
                if code == 0:
                    self.assertIsInstance(r["data"]["userId"], int)
                    self.assertEqual(r["data"]["nickname"], "Local Tester")

    def test_phone_sign_in(self):
        cases = [
            ("/sms/send/code", {"phone": "13800000000"}, 0),
            ("/sms/send/code", {}, 40001),
            ("/login/sms", {"code": "1234", "phone": "13800000000"}, 0),
            ("/login/sms", {"code": "", "phone": "13800000000"}, 40001),
            ("/login/sms", "not json", 40001),
        ]
        for path, body, code in cases:
            with self.subTest(path=path, body=body):
                text = body if isinstance(body, str) else json.dumps(body, separators=(",", ":"))
                status, r = self.srv.json("POST", "/pcapi" + path + COMMON_QUERY, text, JSON_HEADERS)
                self.assertEqual((status, r["code"]), (200, code))
                if path == "/login/sms" and code == 0:
                    self.assertRegex(r["data"]["accessToken"], r"^sms-token-\d+-[0-9a-f]{16}$")

    def test_qr_sign_in_pends_twice_then_gives_a_token(self):
        for info, poll in (("/login/wechat/qr-info", "/login/wechat/qr"),
                           ("/login/qq/oauth-info", "/login//qq/ouath")):
            with self.subTest(poll=poll):
                _, r = self.srv.json("GET", "/pcapi" + info + COMMON_QUERY, headers=[])
                state, url = r["data"]["state"], r["data"]["url"]
                self.assertRegex(state, r"^[0-9a-f]{32}$")
                self.assertTrue(url.startswith("http://127.0.0.1:%d/page/qr?" % self.srv.port))
                body = json.dumps({"state": state}, separators=(",", ":"))
                tokens = [self.srv.json("POST", "/pcapi" + poll + COMMON_QUERY, body,
                                        JSON_HEADERS)[1]["data"]["accessToken"] for _ in range(3)]
                self.assertEqual(tokens[:2], ["", ""])
                self.assertNotEqual(tokens[2], "")

    def test_qr_poll_refuses_foreign_or_missing_state(self):
        _, r = self.srv.json("GET", "/pcapi/login/qq/oauth-info")
        qq_state = r["data"]["state"]
        cases = [
            ("/login/wechat/qr", {"state": qq_state}, 40002),
            ("/login//qq/ouath", {"state": "0" * 32}, 40002),
            ("/login//qq/ouath", {}, 40001),
        ]
        for path, body, code in cases:
            with self.subTest(path=path, body=body):
                _, r = self.srv.json("POST", "/pcapi" + path, json.dumps(body), JSON_HEADERS)
                self.assertEqual(r["code"], code)

    def test_app_update_reports_no_update(self):
        _, r = self.srv.json("GET", "/pcapi/app/update" + COMMON_QUERY)
        data = r["data"]
        self.assertEqual((r["code"], data["versionCode"], data["versionName"]), (0, "0", "0.0.0"))
        self.assertIsInstance(data["desc"], str)
        self.assertIsInstance(data["downloadUrl"], str)

    def test_wrong_method_and_unknown_path(self):
        cases = [
            ("POST", "/pcapi/config/get", 405),
            ("GET", "/pcapi/login/sms", 405),
            ("GET", "/pcapi/api", 405),
            ("GET", "/pcapi/nothing/here", 404),
            # The poll path has a double slash; the tidy spelling is not served.
            ("POST", "/pcapi/login/qq/ouath", 404),
            ("POST", "/pcapi/login/qq/oauth", 404),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.srv.call(method, path, "" if method == "POST" else None)[0],
                                 status)


class RunTimeOptions(HttpTestCase):
    def sign_in(self):
        body = json.dumps({"code": "1234", "phone": "13800138000"})
        return self.srv.json("POST", "/pcapi/login/sms", body, JSON_HEADERS)[1]["data"]["accessToken"]

    def profile(self, token):
        return self.srv.json("GET", "/pcapi/user/info", headers=[("Access-Token", token)])[1]

    def test_options_change_replies_until_reset(self):
        big_id = 2 ** 40 + 3
        status, r = self.srv.control("options", {"nickname": "张三", "user_id": big_id,
                                                 "sms_code": "2468", "update_version_code": 9001002})
        self.assertEqual((status, r), (200, {"ok": True}))
        self.assertEqual(self.profile("t")["data"]["userId"], big_id)
        self.assertEqual(self.profile("t")["data"]["nickname"], "张三")
        wrong = json.dumps({"code": "1234", "phone": "13800138000"})
        self.assertEqual(self.srv.json("POST", "/login/sms", wrong, JSON_HEADERS)[1]["code"], 40003)
        self.assertEqual(self.srv.json("GET", "/app/update")[1]["data"]["versionCode"], "9001002")
        for user_id in ("abc", 7.9, None):
            with self.subTest(user_id=user_id):
                self.srv.control("options", {"user_id": user_id})
                self.assertEqual(self.profile("t")["data"]["userId"], user_id)
        self.srv.control("reset")
        self.assertEqual(self.profile("t")["data"]["userId"], 10001)
        self.assertEqual(self.profile("t")["data"]["nickname"], "Local Tester")

    def test_bad_options_are_refused_whole(self):
        for options in ({"nick": "x"}, {"qr_pending_polls": -1}, {"qr_pending_polls": "soon"},
                        {"qr_pending_code": "1"},
                        {"nickname": "x", "strict_tokens": 1}, ["nickname"]):
            with self.subTest(options=options):
                status, r = self.srv.control("options", options)
                self.assertEqual(status, 400)
                self.assertFalse(r["ok"])
        self.assertEqual(self.profile("t")["data"]["nickname"], "Local Tester")

    def qr_state(self):
        return self.srv.json("GET", "/login/wechat/qr-info")[1]["data"]["state"]

    def poll(self, state):
        body = json.dumps({"state": state})
        return self.srv.json("POST", "/login/wechat/qr", body, JSON_HEADERS)[1]["data"]["accessToken"]

    def test_never_pending_polls_until_scanned(self):
        self.srv.control("options", {"qr_pending_polls": "never"})
        by_state, by_kind, other = self.qr_state(), self.qr_state(), self.qr_state()
        self.assertEqual([self.poll(by_state) for _ in range(4)], [""] * 4)
        self.assertEqual(self.srv.control("qr/scan", {"state": by_state})[1]["scanned"], 1)
        self.assertTrue(self.poll(by_state).startswith("wechat-token-"))
        self.assertEqual(self.srv.control("qr/scan", {"kind": "qq"})[1]["scanned"], 0)
        self.assertEqual(self.srv.control("qr/scan", {"kind": "wechat"})[1]["scanned"], 3)
        self.assertNotEqual(self.poll(by_kind), "")
        self.assertNotEqual(self.poll(other), "")
        self.assertEqual(self.srv.control("qr/scan", {})[0], 400)

    def test_pending_polls_carry_the_chosen_code(self):
        self.srv.control("options", {"qr_pending_polls": 1, "qr_pending_code": 1})
        body = json.dumps({"state": self.qr_state()})
        replies = [self.srv.json("POST", "/login/wechat/qr", body, JSON_HEADERS)[1] for _ in range(2)]
        self.assertEqual((replies[0]["code"], replies[0]["data"]["accessToken"]), (1, ""))
        self.assertEqual(replies[1]["code"], 0)
        self.assertTrue(replies[1]["data"]["accessToken"].startswith("wechat-token-"))
        self.srv.control("reset", {})
        self.assertEqual(self.srv.json("POST", "/login/wechat/qr",
                                       json.dumps({"state": self.qr_state()}), JSON_HEADERS)[1]["code"], 0)

    def test_strict_tokens_and_kick(self):
        self.srv.control("options", {"strict_tokens": True})
        self.assertEqual(self.profile("made-up")["code"], 10401)
        token = self.sign_in()
        self.assertEqual(self.profile(token)["code"], 0)
        self.assertEqual(self.srv.control("kick", {"token": token}), (200, {"ok": True}))
        self.assertEqual(self.profile(token)["code"], 10505)
        self.assertEqual(self.srv.control("kick", {})[0], 400)
        self.srv.control("reset")
        self.assertEqual(self.profile(token)["code"], 0)


class Records(HttpTestCase):
    def test_records_keep_query_headers_and_body(self):
        self.srv.call("GET", "/pcapi/config/get" + COMMON_QUERY + "&key=qq_kefu,trans_config",
                      headers=[("Access-Token", ""), ("Content-Type", "application/json")])
        self.srv.call("POST", "/pcapi/login/sms" + COMMON_QUERY, '{"code":"1","phone":"2"}',
                      JSON_HEADERS)
        self.srv.call("POST", "/api", b"\xff\xfe", FORM_HEADERS)
        status, records = self.srv.control("requests")
        self.assertEqual(status, 200)
        self.assertEqual([(r["method"], r["path"], r["route"]) for r in records], [
            ("GET", "/pcapi/config/get", "/config/get"),
            ("POST", "/pcapi/login/sms", "/login/sms"),
            ("POST", "/api", "/api"),
        ])
        first, second, third = records
        self.assertEqual(first["query_dict"], {
            "version": ["1002002"], "channel": ["default"],
            "u": ["0123456789abcdef0123456789abcdef"], "uid": [""],
            "key": ["qq_kefu,trans_config"]})
        self.assertEqual(first["query"], COMMON_QUERY[1:] + "&key=qq_kefu,trans_config")
        self.assertIn(["Access-Token", ""], first["headers"])
        self.assertNotIn("Access-Token", [h[0] for h in second["headers"]])
        self.assertEqual((second["body"], second["body_encoding"]),
                         ('{"code":"1","phone":"2"}', "utf-8"))
        self.assertEqual((third["body"], third["body_encoding"]),
                         (base64.b64encode(b"\xff\xfe").decode(), "base64"))

    def test_answered_before_counts_the_replies_under_way_at_arrival(self):
        self.srv.control("scenario", {"path": "/app/update", "delay_ms": 1500, "times": 1})
        slow = threading.Thread(target=lambda: self.srv.call("GET", "/pcapi/app/update"))
        slow.start()
        while len(self.srv.control("requests")[1]) < 1:
            time.sleep(0.01)
        self.srv.call("GET", "/pcapi/config/get")
        self.assertFalse(self.srv.control("requests")[1][0]["answered"])
        slow.join()
        self.srv.call("GET", "/pcapi/banner/list")
        records = self.srv.control("requests")[1]
        self.assertEqual([(r["route"], r["answered_before"], r["answered"]) for r in records], [
            ("/app/update", 0, True),
            ("/config/get", 0, True),
            ("/banner/list", 2, True),
        ])

    def test_reset_clears_records_and_control_calls_are_not_recorded(self):
        self.srv.call("GET", "/pcapi/app/update")
        self.srv.control("scenario", {"path": "/app/update", "json": {}})
        self.assertEqual(len(self.srv.control("requests")[1]), 1)
        self.srv.control("reset")
        self.assertEqual(self.srv.control("requests")[1], [])
        self.assertEqual(self.srv.control("scenarios")[1], [])


    def test_connections_are_numbered_and_counted(self):
        conn = self.srv.connection()
        try:
            for _ in range(3):
                conn.request("GET", "/pcapi/app/update")
                conn.getresponse().read()
        finally:
            conn.close()
        self.srv.call("GET", "/pcapi/config/get")
        records = self.srv.control("requests")[1]
        numbers = [r["connection"] for r in records]
        self.assertEqual(len(set(numbers[:3])), 1, numbers)
        self.assertNotEqual(numbers[3], numbers[0])
        status, report = self.srv.control("connections")
        self.assertEqual(status, 200)
        self.assertEqual(report["used"], 2)
        self.assertEqual(report["numbers"], sorted(set(numbers)))
        # Control calls open connections too, but carry no record.
        self.assertGreater(report["accepted"], report["used"])
        self.srv.control("reset")
        self.assertEqual(self.srv.control("connections")[1]["used"], 0)


class Scenarios(HttpTestCase):
    def add(self, *scenarios):
        status, r = self.srv.control("scenario", list(scenarios))
        self.assertEqual(status, 200, r)

    def test_replies_replaced(self):
        cases = [
            ({"path": "/config/get", "json": {"code": 7, "msg": "no"}}, 200, b'{"code":7,"msg":"no"}'),
            ({"path": "/pcapi/config/get", "status": 404, "body": "gone"}, 404, b"gone"),
            ({"path": "/config/get", "body_base64": base64.b64encode(b"\x00\xff").decode()}, 200,
             b"\x00\xff"),
            ({"path": "/config/get", "preset": "kicked"}, 200,
             b'{"code":10505,"msg":"signed in on another device","data":{}}'),
            ({"path": "/config/get", "preset": "empty_body"}, 200, b""),
            ({"path": "/config/get", "json": {"msg": "中文"}}, 200, '{"msg":"中文"}'.encode()),
        ]
        for sc, status, body in cases:
            with self.subTest(sc=sc):
                self.srv.control("reset")
                self.add(sc)
                self.assertEqual(self.srv.call("GET", "/pcapi/config/get" + COMMON_QUERY), (status, body))

    def test_status_alone_keeps_the_default_body(self):
        self.add({"path": "/app/update", "status": 503})
        status, body = self.srv.call("GET", "/pcapi/app/update")
        self.assertEqual(status, 503)
        self.assertEqual(json.loads(body)["data"]["versionCode"], "0")

    def test_counted_scenarios_run_out_in_order(self):
        self.add({"path": "/user/info", "times": 2, "json": {"code": 1}},
                 {"path": "/user/info", "times": 1, "json": {"code": 2}},
                 {"path": "/user/info", "method": "POST", "json": {"code": 3}})
        codes = [self.srv.json("GET", "/pcapi/user/info", headers=[("Access-Token", "t")])[1]["code"]
                 for _ in range(4)]
        self.assertEqual(codes, [1, 1, 2, 0])
        # The method filter kept the POST scenario for a POST.
        self.assertEqual(self.srv.json("POST", "/pcapi/user/info", "")[1]["code"], 3)
        self.assertEqual(self.srv.json("POST", "/pcapi/user/info", "")[1]["code"], 3)

    def test_bad_scenarios_are_refused(self):
        cases = [
            {"json": {}},
            {"path": "config/get"},
            {"path": "/a", "body": "x", "json": {}},
            {"path": "/a", "times": 0},
            {"path": "/a", "status": "500"},
            {"path": "/a", "delay_ms": -1},
            {"path": "/a", "preset": "nope"},
            {"path": "/a", "colour": "red"},
            {"path": "/a", "body_base64": "***"},
        ]
        for sc in cases:
            with self.subTest(sc=sc):
                status, r = self.srv.control("scenario", sc)
                self.assertEqual((status, r["ok"]), (400, False))
        self.assertEqual(self.srv.control("scenarios")[1], [])

    def test_body_size_sends_exactly_that_many_bytes(self):
        for size in (46, 1000, 3 * 65536 + 7):
            with self.subTest(size=size):
                self.srv.control("reset")
                self.add({"path": "/api", "body_size": size, "times": 1})
                status, body = self.srv.call("POST", "/api", form("a"), FORM_HEADERS)
                self.assertEqual((status, len(body)), (200, size))
                reply = json.loads(body)
                self.assertEqual(reply["errorCode"], "0")
                self.assertEqual(set(reply["translation"][0]), {"x"})
        for bad in (44, -1, "1000", True):
            with self.subTest(bad=bad):
                status, r = self.srv.control("scenario", {"path": "/api", "body_size": bad})
                self.assertEqual((status, r["ok"]), (400, False))

    def test_a_client_that_stops_reading_a_sized_body_does_not_stop_the_server(self):
        self.add({"path": "/api", "body_size": 64 << 20, "times": 1})
        conn = self.srv.connection()
        try:
            conn.request("POST", "/api", form("a"), dict(FORM_HEADERS))
            resp = conn.getresponse()
            self.assertEqual(resp.getheader("Content-Length"), str(64 << 20))
            resp.read(1000)
        finally:
            conn.close()
        self.assertEqual(self.srv.call("GET", "/pcapi/config/get")[0], 200)

    def test_drop_closes_without_a_reply(self):
        self.add({"path": "/config/get", "drop": True, "times": 1})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            self.srv.call("GET", "/pcapi/config/get")
        self.assertEqual(self.srv.call("GET", "/pcapi/config/get")[0], 200)
        self.assertEqual(len(self.srv.control("requests")[1]), 2)

    def test_delay_holds_one_reply_and_not_the_others(self):
        release = 1500
        self.add({"path": "/app/update", "delay_ms": release, "times": 1})
        result = {}
        slow = threading.Thread(target=lambda: result.update(r=self.srv.call("GET", "/pcapi/app/update")))
        slow.start()
        while len(self.srv.control("requests")[1]) < 1:
            time.sleep(0.01)
        self.assertEqual(self.srv.call("GET", "/pcapi/config/get")[0], 200)
        self.assertTrue(slow.is_alive(), "the delayed reply came before the undelayed one")
        slow.join()
        self.assertEqual(result["r"][0], 200)

    def test_delay_beyond_the_client_time_out(self):
        self.add({"path": "/config/get", "delay_ms": 1500, "times": 1})
        with self.assertRaises(socket.timeout):
            self.srv.call("GET", "/pcapi/config/get", timeout=0.3)


class CommandLine(unittest.TestCase):
    def test_scenarios_from_the_command_line(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump([{"path": "/config/get", "json": {"code": 9, "msg": "file"}, "times": 1}], f)
        srv = StandIn("--scenario", f.name, "--paragraph-parse", "0")
        try:
            self.assertEqual(srv.json("GET", "/pcapi/config/get")[1], {"code": 9, "msg": "file"})
            _, r = srv.json("GET", "/pcapi/config/get")
            self.assertIs(json.loads(r["data"]["config"]["trans_config"])["paragraph_parse"], False)
        finally:
            srv.close()
            os.unlink(f.name)


    def test_prefix_option(self):
        srv = StandIn("--prefix", "/v2/")
        try:
            for path, status in (("/v2/app/update", 200), ("/app/update", 200),
                                 ("/pcapi/app/update", 404), ("/v2app/update", 404)):
                with self.subTest(path=path):
                    self.assertEqual(srv.call("GET", path)[0], status)
        finally:
            srv.close()


class SignatureRule(unittest.TestCase):
    """The signature input, checked against digests that openssl computes."""

    def test_vectors(self):
        import translate
        emoji = "\U0001F600"  # two UTF-16 code units
        cases = [
            ("a b\n", "a b\n"),
            ("abcdefghijklmnopqrs\n", "abcdefghijklmnopqrs\n"),                    # 20 units
            ("abcdefghijklmnopqrst\n", "abcdefghij21lmnopqrst\n"),                 # 21 units
            ("0123456789abcdefgh" + emoji, "0123456789abcdefgh" + emoji),          # 20 units, 19 chars
            ("0123456789abcdefghi" + emoji, "012345678921bcdefghi" + emoji),       # 21 units, 20 chars
            ("你好，世界\n", "你好，世界\n"),
            # A cut through a surrogate pair leaves a lone half, converted to U+FFFD.
            ("012345678" + emoji + "abcdefghij", "012345678\ufffd21abcdefghij"),
        ]
        salt, curtime = "0123456789abcdef0123456789abcdef", "1700000000"
        for text, expected_input in cases:
            with self.subTest(text=text):
                self.assertEqual(translate.sign_input(text), expected_input)
                want = sha256_by_openssl(APP_KEY + expected_input + salt + curtime + APP_SECRET)
                self.assertEqual(translate.sign_v3(APP_KEY, text, salt, curtime, APP_SECRET), want)

    def test_fixed_vector(self):
        import translate
        # Worked once by hand with openssl dgst; kept literal so the rule cannot drift.
        got = translate.sign_v3("0123456789abcdef", "hello\n", "00000000000000000000000000000000",
                                "1700000000", "abcdefghijklmnopqrstuvwxyz012345")
        want = sha256_by_openssl("0123456789abcdefhello\n000000000000000000000000000000001700000000"
                                 "abcdefghijklmnopqrstuvwxyz012345")
        self.assertEqual(got, want)


class Translation(HttpTestCase):
    def post(self, body, headers=FORM_HEADERS, **kw):
        return self.srv.call("POST", "/api", body, headers, **kw)

    def test_translates_each_line(self):
        emoji = "\U0001F600"
        cases = [
            ("a b\n", None, "en", "zh-CHS", "zh-CHS:a b\n"),
            ("one\ntwo\n", None, "en", "ja", "ja:one\nja:two\n"),
            ("你好\n\nworld\r\n", None, "zh-CHS", "en", "en:你好\n\nen:world\r\n"),
            ("0123456789abcdefghi" + emoji, "012345678921bcdefghi" + emoji, "en", "fr",
             "fr:0123456789abcdefghi" + emoji),
            ("x" * 300 + "\n", "x" * 10 + "301" + "x" * 9 + "\n", "pt", "en", "en:" + "x" * 300 + "\n"),
        ]
        for text, sign_input, src, dst, want in cases:
            with self.subTest(text=text[:30]):
                status, data = self.post(form(text, src, dst, sign_input=sign_input))
                self.assertEqual(status, 200)
                r = json.loads(data)
                self.assertEqual((r["errorCode"], r["translation"]), ("0", [want]))

    def test_refusals(self):
        swapped = FIELDS[:5] + ("sign", "signType") + FIELDS[7:]
        cases = [
            ("wrong secret", form("hi\n", secret="x" * 32), FORM_HEADERS, "202"),
            ("code points counted", form("0123456789abcdefghi\U0001F600"), FORM_HEADERS, "202"),
            ("sign before signType", form("hi\n", order=swapped), FORM_HEADERS, "101"),
            ("curtime missing", form("hi\n", order=FIELDS[:7]), FORM_HEADERS, "101"),
            ("wrong appKey", form("hi\n", key="ffffffffffffffff"), FORM_HEADERS, "108"),
            ("language", form("hi\n", dst="de"), FORM_HEADERS, "102"),
            ("old curtime", form("hi\n", curtime=str(int(time.time()) - 3600)), FORM_HEADERS, "206"),
            ("plus for space", form("a b\n").replace("a%20b", "a+b"), FORM_HEADERS, "101"),
            ("lower-case hex", form("a b\n").replace("%0A", "%0a"), FORM_HEADERS, "101"),
            ("upper-case sign", form("hi\n", sign="A" * 64), FORM_HEADERS, "202"),
            ("short salt", form("hi\n", salt="abc"), FORM_HEADERS, "101"),
            ("empty q", form(""), FORM_HEADERS, "113"),
            ("JSON content type", form("hi\n"), JSON_HEADERS, "101"),
            ("no content type", form("hi\n"), [], "101"),
        ]
        for name, body, headers, code in cases:
            with self.subTest(name):
                status, data = self.post(body, headers)
                r = json.loads(data)
                self.assertEqual((status, r["errorCode"]), (200, code), r)
                self.assertNotIn("translation", r)

    def test_presets(self):
        def check_error_code(status, data):
            code = json.loads(data)["errorCode"]
            return status == 200 and isinstance(code, str) and code != "0"

        def check_malformed(status, data):
            try:
                json.loads(data)
            except ValueError:
                return status == 200
            return False

        cases = [
            ("error_code", check_error_code),
            ("http_500", lambda s, d: s == 500),
            ("malformed_json", check_malformed),
            ("numeric_error_code", lambda s, d: json.loads(d)["errorCode"] == 0
             and isinstance(json.loads(d)["errorCode"], int)),
            ("empty_translation", lambda s, d: json.loads(d) == {"errorCode": "0", "translation": []}),
        ]
        for preset, check in cases:
            with self.subTest(preset):
                self.srv.control("scenario", {"path": "/api", "preset": preset, "times": 1})
                status, data = self.post(form("hi\n"))
                self.assertTrue(check(status, data), (status, data))
                # Used once, then the service answers normally again.
                self.assertEqual(json.loads(self.post(form("hi\n"))[1])["errorCode"], "0")

    def test_slow_preset_outlasts_the_client_time_out(self):
        self.srv.control("scenario", {"path": "/api", "preset": "slow", "times": 1})
        with self.assertRaises(socket.timeout):
            self.post(form("hi\n"), timeout=3.0)


class OwnKeys(unittest.TestCase):
    def test_app_key_and_secret_options(self):
        key, secret = "00112233445566ff", "S" * 32
        srv = StandIn("--app-key", key, "--app-secret", secret)
        try:
            for k, s, code in ((key, secret, "0"), (APP_KEY, APP_SECRET, "108"), (key, APP_SECRET, "202")):
                with self.subTest(key=k, secret=s):
                    _, r = srv.json("POST", "/api", form("hi\n", key=k, secret=s), FORM_HEADERS)
                    self.assertEqual(r["errorCode"], code)
        finally:
            srv.close()


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="svc-certs-")
        subprocess.run(["sh", MAKE_CERTS, cls.certs], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certs, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.certs, name)

    def trusting(self):
        ctx = ssl.create_default_context(cafile=self.path("ca.pem"))
        self.assertTrue(ctx.check_hostname)
        return ctx

    def test_trusted_certificate_for_both_names(self):
        srv = StandIn(tls=(self.path("server.pem"), self.path("server.key")))
        try:
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host=host):
                    status, r = srv.json("GET", "/pcapi/config/get" + COMMON_QUERY,
                                         context=self.trusting(), host=host)
                    self.assertEqual((status, r["code"]), (200, 0))
            _, r = srv.json("GET", "/pcapi/banner/list", context=self.trusting())
            url = json.loads(r["data"]["banners"][-1]["action"])["params"]["url"]
            self.assertTrue(url.startswith("https://127.0.0.1:%d/" % srv.port))
            _, r = srv.json("POST", "/api", form("a\n"), FORM_HEADERS, context=self.trusting())
            self.assertEqual(r["translation"], ["zh-CHS:a\n"])
            srv.control("scenario", {"path": "/api", "drop": True, "times": 1}, context=self.trusting())
            with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError, ssl.SSLError)):
                srv.call("POST", "/api", form("a\n"), FORM_HEADERS, context=self.trusting())
        finally:
            srv.close()

    def test_untrusted_certificate_is_refused_and_the_server_goes_on(self):
        srv = StandIn(tls=(self.path("untrusted-server.pem"), self.path("untrusted-server.key")))
        try:
            with self.assertRaises(ssl.SSLCertVerificationError):
                srv.call("GET", "/pcapi/config/get", context=self.trusting())
            untrusted = ssl.create_default_context(cafile=self.path("untrusted-ca.pem"))
            self.assertEqual(srv.call("GET", "/pcapi/config/get", context=untrusted)[0], 200)
        finally:
            srv.close()

    def test_make_certs_keeps_valid_files_and_remakes_missing_ones(self):
        names = ["ca.pem", "ca.key", "server.pem", "server.key", "untrusted-ca.pem",
                 "untrusted-ca.key", "untrusted-server.pem", "untrusted-server.key"]

        def contents():
            result = {}
            for n in names:
                with open(self.path(n), "rb") as f:
                    result[n] = f.read()
            return result
        before = contents()
        out = subprocess.run(["sh", MAKE_CERTS, self.certs], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
        self.assertEqual(contents(), before)
        self.assertEqual(out.count("kept"), 4)
        os.unlink(self.path("server.pem"))
        subprocess.run(["sh", MAKE_CERTS, self.certs], check=True, stdout=subprocess.DEVNULL)
        after = contents()
        self.assertEqual(after["ca.pem"], before["ca.pem"])
        self.assertNotEqual(after["server.pem"], before["server.pem"])
        subprocess.run(["openssl", "verify", "-purpose", "sslserver", "-CAfile", self.path("ca.pem"),
                        self.path("server.pem")], check=True, stdout=subprocess.DEVNULL)
        ext = subprocess.run(["openssl", "x509", "-in", self.path("server.pem"), "-noout", "-ext",
                              "subjectAltName,extendedKeyUsage"], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
        self.assertIn("IP Address:127.0.0.1", ext)
        self.assertIn("DNS:localhost", ext)
        self.assertIn("TLS Web Server Authentication", ext)


if __name__ == "__main__":
    unittest.main()
