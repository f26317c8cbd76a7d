"""Default replies of the service's web API, in its envelope {"code", "msg", "data"}."""

import copy
import json
import secrets
import threading
import urllib.parse

CODE_OK = 0
CODE_BAD_REQUEST = 40001
CODE_BAD_STATE = 40002
CODE_WRONG_SMS_CODE = 40003
CODE_NOT_SIGNED_IN = 10401
CODE_KICKED = 10505

CONFIG_KEYS = ("qq_kefu", "trans_config")


def envelope(code, msg, data=None):
    return {"code": code, "msg": msg, "data": {} if data is None else data}


class WebApiOptions:
    """The values a local run may want to change; defaults suit the client's local run."""

    def __init__(self):
        self.paragraph_parse = True
        self.nickname = "Local Tester"
        self.user_id = 10001
        self.sms_code = ""           # empty: any non-empty code signs in
        self.qr_pending_polls = 2    # polls answered "not scanned yet" before the token; None: never
        self.qr_pending_code = 0     # "code" of a "not scanned yet" poll reply
        self.update_version_code = 0  # below every real version: no update
        self.strict_tokens = False   # /user/info accepts only tokens this server issued


# Run-time options (POST /__test/options): name -> check of the value.
def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


RUNTIME_OPTIONS = {
    "nickname": lambda v: isinstance(v, str),
    "user_id": lambda v: True,   # any JSON value, sent as it is
    "sms_code": lambda v: isinstance(v, str),
    "qr_pending_polls": lambda v: v == "never" or (_is_int(v) and v >= 0),
    "qr_pending_code": _is_int,
    "update_version_code": lambda v: _is_int(v) and v >= 0,
    "strict_tokens": lambda v: isinstance(v, bool),
}


class OptionError(ValueError):
    pass


class WebApi:
    def __init__(self, options):
        self._defaults = copy.deepcopy(options)
        self.opt = options
        self._lock = threading.Lock()
        self._issued = 0
        self._tokens = set()   # every token issued since the last reset
        self._kicked = set()   # tokens whose profile request answers "signed in elsewhere"
        self._qr_states = {}   # state -> {"kind", "polls", "scanned"}

    def routes(self):
        """(method, path) -> handler(request) -> (status, reply object)."""
        return {
            ("GET", "/config/get"): self.config_get,
            ("GET", "/banner/list"): self.banner_list,
            ("GET", "/user/info"): self.user_info,
            ("POST", "/sms/send/code"): self.sms_send_code,
            ("POST", "/login/sms"): self.login_sms,
            ("GET", "/login/wechat/qr-info"): lambda req: self.qr_info(req, "wechat"),
            ("POST", "/login/wechat/qr"): lambda req: self.qr_poll(req, "wechat"),
            ("GET", "/login/qq/oauth-info"): lambda req: self.qr_info(req, "qq"),
            # The real service's path: double slash and spelling as they are.
            ("POST", "/login//qq/ouath"): lambda req: self.qr_poll(req, "qq"),
            ("GET", "/app/update"): self.app_update,
        }

    def reset(self):
        with self._lock:
            self._issued = 0
            self._tokens.clear()
            self._kicked.clear()
            self._qr_states.clear()
            self.opt = copy.deepcopy(self._defaults)

    def set_options(self, values):
        """Changes run-time options until the next reset; all or nothing."""
        if not isinstance(values, dict):
            raise OptionError("options are a JSON object")
        for name, value in values.items():
            check = RUNTIME_OPTIONS.get(name)
            if check is None:
                raise OptionError("unknown option %r; known: %s" % (name, ", ".join(sorted(RUNTIME_OPTIONS))))
            if not check(value):
                raise OptionError("bad value for %s: %r" % (name, value))
        with self._lock:
            for name, value in values.items():
                if name == "qr_pending_polls" and value == "never":
                    value = None
                setattr(self.opt, name, value)

    def scan(self, request):
        """Marks QR states scanned, by "state" or every pending one of a "kind"; their count."""
        if not isinstance(request, dict):
            raise OptionError("a scan is a JSON object")
        state, kind = request.get("state"), request.get("kind")
        if not isinstance(state, str) and kind not in ("wechat", "qq"):
            raise OptionError("give a state or a kind (wechat, qq)")
        with self._lock:
            hits = [e for s, e in self._qr_states.items()
                    if (s == state if isinstance(state, str) else e["kind"] == kind)]
            for entry in hits:
                entry["scanned"] = True
            return len(hits)

    def kick(self, request):
        token = request.get("token") if isinstance(request, dict) else None
        if not isinstance(token, str) or not token:
            raise OptionError("give the token to kick")
        with self._lock:
            self._kicked.add(token)

    def _new_token(self, kind):
        with self._lock:
            self._issued += 1
            token = "%s-token-%d-%s" % (kind, self._issued, secrets.token_hex(8))
            self._tokens.add(token)
            return token

    def config_get(self, req):
        wanted = req.query_value("key")
        keys = [k for k in wanted.split(",") if k] if wanted is not None else list(CONFIG_KEYS)
        trans_config = {
            "precise_ocr": "0",
            "vertical_ocr": "0",
            "paragraph_parse": bool(self.opt.paragraph_parse),
        }
        values = {
            "qq_kefu": "10000",
            # The service sends this one as a JSON document inside a string.
            "trans_config": json.dumps(trans_config, separators=(",", ":")),
        }
        config = {k: values[k] for k in keys if k in values}
        return 200, envelope(CODE_OK, "ok", {"config": config})

    def banner_list(self, req):
        category = req.query_value("category") or "home_notice"
        notice_url = req.base_url + "/page/notice"
        action = {"type": "web", "params": {"url": notice_url}}
        banners = [
            {
                "bannerCode": "home_banner_2",
                "category": category,
                "title": "Not a notice",
                "action": json.dumps({"type": "web", "params": {"url": req.base_url + "/page/other"}},
                                     separators=(",", ":")),
            },
            {
                "bannerCode": "home_notice_1",
                "category": category,
                "title": "Local service notice",
                "action": json.dumps(action, separators=(",", ":")),
            },
        ]
        return 200, envelope(CODE_OK, "ok", {"banners": banners})

    def user_info(self, req):
        token = req.header("Access-Token")
        if not token:
            return 200, envelope(CODE_NOT_SIGNED_IN, "not signed in")
        with self._lock:
            kicked = token in self._kicked
            unknown = self.opt.strict_tokens and token not in self._tokens
        if kicked:
            return 200, envelope(CODE_KICKED, "signed in on another device")
        if unknown:
            return 200, envelope(CODE_NOT_SIGNED_IN, "unknown token")
        return 200, envelope(CODE_OK, "ok", {
            "userId": self.opt.user_id,
            "nickname": self.opt.nickname,
            "avatar": "",
        })

    def sms_send_code(self, req):
        body = req.json_body()
        if not isinstance(body, dict) or not isinstance(body.get("phone"), str) or not body["phone"]:
            return 200, envelope(CODE_BAD_REQUEST, "phone is missing")
        return 200, envelope(CODE_OK, "ok")

    def login_sms(self, req):
        body = req.json_body()
        if (not isinstance(body, dict) or not isinstance(body.get("phone"), str)
                or not isinstance(body.get("code"), str) or not body["phone"] or not body["code"]):
            return 200, envelope(CODE_BAD_REQUEST, "phone or code is missing")
        if self.opt.sms_code and body["code"] != self.opt.sms_code:
            return 200, envelope(CODE_WRONG_SMS_CODE, "wrong SMS code")
        return 200, envelope(CODE_OK, "ok", {"accessToken": self._new_token("sms")})

    def qr_info(self, req, kind):
        state = secrets.token_hex(16)
        with self._lock:
            self._qr_states[state] = {"kind": kind, "polls": 0, "scanned": False}
        url = "%s/page/qr?kind=%s&state=%s" % (req.base_url, kind, urllib.parse.quote(state))
        return 200, envelope(CODE_OK, "ok", {"state": state, "url": url})

    def qr_poll(self, req, kind):
        body = req.json_body()
        state = body.get("state") if isinstance(body, dict) else None
        if not isinstance(state, str):
            return 200, envelope(CODE_BAD_REQUEST, "state is missing")
        with self._lock:
            entry = self._qr_states.get(state)
            if entry is None or entry["kind"] != kind:
                return 200, envelope(CODE_BAD_STATE, "unknown state")
            entry["polls"] += 1
            limit = self.opt.qr_pending_polls
            pending = not entry["scanned"] and (limit is None or entry["polls"] <= limit)
        if pending:
            # Not scanned yet: an empty token, by default with code 0; the client polls again.
            return 200, envelope(self.opt.qr_pending_code, "waiting for scan", {"accessToken": ""})
        return 200, envelope(CODE_OK, "ok", {"accessToken": self._new_token(kind)})

    def app_update(self, req):
        code = self.opt.update_version_code
        name = "%d.%d.%d" % (code // 1000000, code // 1000 % 1000, code % 1000)
        return 200, envelope(CODE_OK, "ok", {
            "versionName": name,
            # Sent as a string, as the service does; the client also takes a number.
            "versionCode": str(code),
            "desc": "Local service build",
            "downloadUrl": req.base_url + "/page/download",
        })


PAGE_HTML = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{title}</title></head>"
             "<body><p>{title}</p></body></html>")

PAGES = {
    "/page/notice": "Local service notice",
    "/page/other": "Local service banner",
    "/page/qr": "Local QR sign-in: the client signs in after a few polls",
    "/page/download": "Local service download page",
}
