"""Stand-in for the translation service: the v3-signed form POST at "/api"."""

import hashlib
import json
import re
import time
import urllib.parse

FIELD_ORDER = ("q", "from", "to", "appKey", "salt", "signType", "sign", "curtime")
LANG_CODES = frozenset(
    ("zh-CHS", "zh-CHT", "en", "fr", "ja", "ko", "pt", "ru", "es", "th"))
FORM_TYPE = "application/x-www-form-urlencoded"

# Error codes follow the public service's table where one fits.
ERR_PARAM = "101"
ERR_LANG = "102"
ERR_APP_KEY = "108"
ERR_EMPTY = "113"
ERR_CURTIME = "206"
ERR_SIGN = "202"

_HEX32 = re.compile(r"[0-9a-f]{32}")
_HEX64 = re.compile(r"[0-9a-f]{64}")
_DIGITS = re.compile(r"[0-9]+")


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


def sign_input(text):
    """The text itself up to 20 UTF-16 code units, else first 10 + count + last 10.

    A cut that falls inside a surrogate pair leaves a lone surrogate, which the
    client's UTF-16 to UTF-8 conversion turns into U+FFFD; "replace" does the same.
    """
    raw = text.encode("utf-16-le")
    units = len(raw) // 2
    if units <= 20:
        return text
    head = raw[:20].decode("utf-16-le", errors="replace")
    tail = raw[-20:].decode("utf-16-le", errors="replace")
    return head + str(units) + tail


def sign_v3(app_key, text, salt, curtime, secret):
    data = (app_key + sign_input(text) + salt + str(curtime) + secret).encode("utf-8")
    return hashlib.sha256(data).hexdigest()


def translate_text(text, to):
    """Each non-empty line L becomes "<to>:" + L; line feeds stay where they are."""
    return "\n".join(to + ":" + line if line else "" for line in text.split("\n"))


def _encode_q(raw_bytes):
    # The client leaves only A-Z a-z 0-9 - . _ ~ unencoded and uses upper-case hex.
    return urllib.parse.quote_from_bytes(raw_bytes, safe="")


class TranslateService:
    def __init__(self, app_key, app_secret, max_skew_s):
        self.app_key = app_key
        self.app_secret = app_secret
        self.max_skew_s = max_skew_s

    def handle(self, content_type, body):
        """Returns (HTTP status, reply object) for one request body (bytes)."""
        media = (content_type or "").split(";")[0].strip().lower()
        if media != FORM_TYPE:
            return 200, _error(ERR_PARAM, "content type must be " + FORM_TYPE)
        try:
            text = body.decode("ascii")
        except UnicodeDecodeError:
            return 200, _error(ERR_PARAM, "form body holds bytes that are not encoded")
        pairs = [part.partition("=") for part in text.split("&")] if text else []
        names = tuple(name for name, _, _ in pairs)
        if names != FIELD_ORDER:
            return 200, _error(ERR_PARAM, "fields must be %s in this order, got %s"
                               % (",".join(FIELD_ORDER), ",".join(names)))
        if any(not sep for _, sep, _ in pairs):
            return 200, _error(ERR_PARAM, "every field needs a value")
        raw = {name: value for name, _, value in pairs}
        for name in FIELD_ORDER[1:]:
            if "%" in raw[name] or "+" in raw[name]:
                return 200, _error(ERR_PARAM, "field %s must not be encoded" % name)
        q_bytes = urllib.parse.unquote_to_bytes(raw["q"])
        if _encode_q(q_bytes) != raw["q"]:
            return 200, _error(ERR_PARAM, "q is not percent-encoded the expected way")
        try:
            q = q_bytes.decode("utf-8")
        except UnicodeDecodeError:
            return 200, _error(ERR_PARAM, "q is not UTF-8")
        if not q:
            return 200, _error(ERR_EMPTY, "q is empty")
        if raw["from"] not in LANG_CODES or raw["to"] not in LANG_CODES:
            return 200, _error(ERR_LANG, "unsupported language")
        if raw["appKey"] != self.app_key:
            return 200, _error(ERR_APP_KEY, "unknown appKey")
        if raw["signType"] != "v3":
            return 200, _error(ERR_PARAM, "signType must be v3")
        if not _HEX32.fullmatch(raw["salt"]):
            return 200, _error(ERR_PARAM, "salt must be 32 lower-case hex digits")
        if not _HEX64.fullmatch(raw["sign"]):
            return 200, _error(ERR_SIGN, "sign must be 64 lower-case hex digits")
        if not _DIGITS.fullmatch(raw["curtime"]):
            return 200, _error(ERR_PARAM, "curtime must be decimal seconds")
        if self.max_skew_s > 0 and abs(time.time() - int(raw["curtime"])) > self.max_skew_s:
            return 200, _error(ERR_CURTIME, "curtime too far from the server clock")
        expected = sign_v3(self.app_key, q, raw["salt"], raw["curtime"], self.app_secret)
        if raw["sign"] != expected:
            return 200, _error(ERR_SIGN, "signature check failed")
        return 200, {
            "errorCode": "0",
            "query": q,
            "translation": [translate_text(q, raw["to"])],
            "l": raw["from"] + "2" + raw["to"],
        }


def _error(code, detail):
    return {"errorCode": code, "detail": detail}


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
