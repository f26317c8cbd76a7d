"""Synthetic subtitle lines, as the engine's recogniser sees them.

A line is drawn in one of the subtitle styles (white outlined or shadowed text on a blurred
photo-like background, yellow outlined text, black text on a light panel, small text, low
contrast, oblique), degraded (blur, rescaling, JPEG, noise), cut out with a margin like the
detector's box and turned into the recogniser's input exactly as the engine does: the frame's
B, G, R bytes read as R, G, B into grey, bilinear resize to 32 pixels high, values grey/255.
"""
import io
import random

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont, features

import langs

HEIGHT = 32
if not features.check("raqm"):
    raise SystemExit("Pillow lacks raqm (libraqm0): Thai would be shaped wrongly")

_font_cache = {}
_cmap_cache = {}


def font(path, size):
    k = (path, size)
    if k not in _font_cache:
        if len(_font_cache) > 400:
            _font_cache.clear()
        _font_cache[k] = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.RAQM)
    return _font_cache[k]


def covers(path, text):
    if path not in _cmap_cache:
        _cmap_cache[path] = langs.font_cmap(path)
    cmap = _cmap_cache[path]
    return all(ord(c) in cmap for c in text if c != " ")


# -- text ------------------------------------------------------------------------------

X_HEIGHT_ONLY = {
    "rus": set("авгежзиклмнопстхчшъыьэюя"),
}

# French running text: the commonest words by their share of words in ordinary prose (per cent,
# rounded), and the elided article, pronoun or conjunction before a vowel or h, l' and d' the
# commonest (natural text has an elision in one word of twenty; these lines a little more, as
# what is misread); both apostrophes occur in real text.
FRENCH_COMMON = [("de", 4.5), ("la", 2.6), ("le", 2.1), ("et", 2.5), ("les", 2.3), ("à", 1.9),
                 ("des", 1.7), ("en", 1.3), ("un", 1.3), ("une", 1.1), ("du", 1.0), ("est", 1.0),
                 ("que", 0.8), ("pour", 0.8), ("dans", 0.8), ("qui", 0.8), ("pas", 0.7),
                 ("par", 0.6), ("sur", 0.6), ("au", 0.5), ("il", 0.7), ("ne", 0.5), ("se", 0.4),
                 ("plus", 0.5), ("ce", 0.5), ("avec", 0.4), ("je", 0.5), ("vous", 0.4),
                 ("elle", 0.3), ("nous", 0.3), ("on", 0.3), ("mais", 0.3), ("ou", 0.3),
                 ("son", 0.3), ("sa", 0.2), ("ses", 0.2), ("sont", 0.3), ("a", 0.5),
                 ("tout", 0.2), ("cette", 0.2), ("comme", 0.2), ("si", 0.2), ("y", 0.1),
                 ("aux", 0.2), ("leur", 0.1), ("été", 0.1), ("ils", 0.2), ("fichier", 0.1),
                 ("être", 0.1), ("fait", 0.1), ("peut", 0.1), ("votre", 0.1), ("sans", 0.1)]
FRENCH_ELISIONS = [("l", 3.4), ("d", 3.0), ("qu", 0.8), ("n", 0.7), ("s", 0.6), ("c", 0.5),
                   ("j", 0.4)]
FRENCH_ELIDED_SHARE = 0.094     # words carrying an elision, of all words
FRENCH_LINE_STARTS = ["Il", "Ils", "Il y a", "Il n'y a", "Il s'agit", "Il faut", "Il est", "Ici",
                      "Impossible", "Informations", "Installer", "Indiquez", "Image", "Initialiser"]
VOWEL_START = set("aàâäeéèêëiîïoôöuùûüyhAÀÂÄEÉÈÊËIÎÏOÔÖUÙÛÜYH")


class TextSource:
    """Training lines composed from the word lists, with numbers and punctuation."""

    def __init__(self, lang):
        self.lang = lang
        self.native, self.latin = langs.training_words(lang)
        self.keys = langs.KEYS[lang]
        self.punct = [k for k in self.keys if not k.isalnum()]
        # Words without ascenders or descenders give a crop that looks the same in lower case
        # and in capitals: only the glyphs' shapes and stroke weight tell "кот" from "КОТ".
        flat = X_HEIGHT_ONLY.get(lang)
        self.flat = [w for w in self.native if flat and len(w) > 1 and set(w) <= flat]
        self.french = lang == "fre"
        if self.french:
            self.vowel_words = [w for w in self.native if w[0] in VOWEL_START and w[0].islower()]
            self.i_words = [w for w in self.native if w[0] in "iI"]

    def french_word(self, rng, apostrophe):
        """A word of running French text: a common word in its share, an elided pair, or a
        word of the list."""
        r = rng.random()
        if r < FRENCH_ELIDED_SHARE:
            e = rng.choices([e for e, _ in FRENCH_ELISIONS], [w for _, w in FRENCH_ELISIONS])[0]
            return e + apostrophe + rng.choice(self.vowel_words)
        if r < FRENCH_ELIDED_SHARE + 0.4:
            return rng.choices([w for w, _ in FRENCH_COMMON], [f for _, f in FRENCH_COMMON])[0]
        return self.word(rng)

    def french_line(self, rng, max_chars):
        apostrophe = "’" if rng.random() < 0.45 else "'"
        words = []
        if rng.random() < 0.12:
            start = rng.choice(FRENCH_LINE_STARTS + [w[:1].upper() + w[1:] for w in
                                                     rng.sample(self.i_words, 3)])
            words.append(start.replace("'", apostrophe))
        n = sum(len(w) + 1 for w in words)
        while n < max_chars:
            w = self.french_word(rng, apostrophe if rng.random() < 0.95 else "'’"[apostrophe == "'"])
            p = rng.random()
            if p < 0.1:
                w += rng.choice([",", ".", ",", "..."])
            elif p < 0.14:
                # French typesetting puts a space before the high signs.
                w += rng.choice([" !", " ?", " :", " ;", "!", "?"])
            elif p < 0.17:
                left, right = rng.choice([("(", ")"), ('"', '"'), ("« ", " »"), ("«", "»")])
                w = left + w + right
            if words and n + len(w) > max_chars:
                break
            words.append(w)
            n += len(w) + 1
            if rng.random() < 0.08:
                break
        if words and rng.random() < 0.6:
            words[0] = words[0][:1].upper() + words[0][1:]
        return " ".join(words)

    def word(self, rng):
        r = rng.random()
        if r < 0.06:
            n = rng.randint(1, 6)
            w = "".join(rng.choice(langs.DIGITS) for _ in range(n))
            if rng.random() < 0.3:
                w += rng.choice([".", ",", ":", "%", "h", "-"]) + str(rng.randint(0, 99))
            return w
        if r < 0.09:
            # Rare keys must show up often enough to be learnt.
            return "".join(rng.choice(self.keys) for _ in range(rng.randint(1, 4)))
        if self.latin and r < 0.17:
            w = rng.choice(self.latin)
        else:
            w = rng.choice(self.native)
        c = rng.random()
        if c < 0.07:
            w = w.upper()
        elif c < 0.27 and self.lang != "tha":
            w = w[:1].upper() + w[1:]
        return w

    def flat_line(self, rng):
        words = [rng.choice(self.flat) for _ in range(rng.choice([1, 1, 2, 3]))]
        text = " ".join(words)
        return text.upper() if rng.random() < 0.4 else text

    def line(self, rng, max_chars=None):
        if self.flat and rng.random() < 0.12:
            return self.flat_line(rng)
        max_chars = max_chars or rng.choice([8, 14, 20, 28, 36, 48, 60])
        if self.french and rng.random() < 0.7:
            return self.clean(self.french_line(rng, max_chars))
        parts = []
        n = 0
        while True:
            w = self.word(rng)
            if self.lang == "tha" and rng.random() < 0.5:
                # Thai writes words together; spaces part phrases.
                w += self.word(rng)
            p = rng.random()
            if p < 0.12:
                w += rng.choice([",", ".", "!", "?", "...", ":", ";"])
            elif p < 0.16:
                w = rng.choice(["(", "\"", "«", "'", "-"]) + w + rng.choice([")", "\"", "»", "'", ""])
            elif p < 0.19:
                w += rng.choice(self.punct)
            if parts and n + 1 + len(w) > max_chars:
                break
            parts.append(w)
            n += len(w) + 1
            if n >= max_chars or (len(parts) >= 1 and rng.random() < 0.15):
                break
        return self.clean(" ".join(parts))

    def clean(self, text):
        text = langs.normalise(self.lang, text)
        text = "".join(c for c in text if c in self.keys or c == " ").strip()
        return text or self.native[0]


# -- drawing ---------------------------------------------------------------------------

def background(rng, w, h, kind):
    if kind == "photo":
        gw, gh = rng.randint(2, 12), rng.randint(2, 5)
        base = np.array([rng.randint(0, 255) for _ in range(3)], np.float32)
        cells = np.clip(base + np.asarray([[[rng.gauss(0, 60) for _ in range(3)]
                                             for _ in range(gw)] for _ in range(gh)]), 0, 255)
        img = Image.fromarray(cells.astype(np.uint8)).resize((w, h), Image.BICUBIC)
        d = ImageDraw.Draw(img)
        for _ in range(rng.randint(0, 6)):
            x, y = rng.randint(-w // 4, w), rng.randint(-h, h)
            d.ellipse([x, y, x + rng.randint(5, w // 2 + 5), y + rng.randint(5, 2 * h)],
                      fill=tuple(rng.randint(0, 255) for _ in range(3)))
        return img.filter(ImageFilter.GaussianBlur(rng.uniform(1, 6)))
    if kind == "panel":
        v = rng.randint(200, 255)
        return Image.new("RGB", (w, h), tuple(min(255, v + rng.randint(-10, 10)) for _ in range(3)))
    if kind == "dark":
        v = rng.randint(0, 60)
        return Image.new("RGB", (w, h), tuple(max(0, v + rng.randint(-10, 10)) for _ in range(3)))
    if kind == "busy":
        # A bright, busy page or game screen: light panels, stripes, rules and specks.
        base = tuple(rng.randint(190, 255) for _ in range(3))
        img = Image.new("RGB", (w, h), base)
        d = ImageDraw.Draw(img)
        for _ in range(rng.randint(4, 30)):
            x, y = rng.randint(-w // 4, w), rng.randint(-h, h)
            c = tuple(rng.randint(150, 255) for _ in range(3))
            shape = rng.random()
            if shape < 0.4:
                d.rectangle([x, y, x + rng.randint(4, w // 2 + 4), y + rng.randint(2, h)], fill=c)
            elif shape < 0.7:
                d.line([x, y, x + rng.randint(-w // 3, w // 3), y + rng.randint(-h, h)], fill=c,
                       width=rng.randint(1, 3))
            else:
                d.ellipse([x, y, x + rng.randint(3, w // 3 + 3), y + rng.randint(3, 2 * h)], fill=c)
        a = np.asarray(img, np.float32)
        a = a + np.random.default_rng(rng.getrandbits(32)).normal(0, rng.uniform(0, 14), a.shape)
        img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
        return img.filter(ImageFilter.GaussianBlur(rng.uniform(0, 1.2)))
    v = rng.randint(70, 190)   # low contrast grey
    return Image.new("RGB", (w, h), tuple(max(0, min(255, v + rng.randint(-15, 15))) for _ in range(3)))


STYLES = ["white_outline", "white_shadow", "yellow_outline", "black_panel", "low_contrast",
          "white_dark", "dark_on_busy"]
STYLE_WEIGHTS = [0.28, 0.15, 0.15, 0.2, 0.1, 0.12, 0.0]
# French text is read off pages and game screens too: dark text on a busy, bright background.
LANG_STYLE_WEIGHTS = {"fre": [0.24, 0.13, 0.13, 0.18, 0.08, 0.1, 0.14]}


def style_weights(lang):
    return LANG_STYLE_WEIGHTS.get(lang, STYLE_WEIGHTS)


BACKGROUND = {"white_outline": "photo", "white_shadow": "photo", "yellow_outline": "photo",
              "black_panel": "panel", "low_contrast": "grey", "white_dark": "dark",
              "dark_on_busy": "busy"}


def style_params(rng, size, style):
    """Colours, outline and shadow of one line in a style."""
    p = {"style": style, "stroke": 0, "stroke_fill": None, "shadow": 0}
    if style in ("white_outline", "yellow_outline"):
        p["stroke"] = max(1, int(round(size * rng.uniform(0.04, 0.10))))
        p["stroke_fill"] = tuple([rng.randint(0, 40)] * 3)
        p["fill"] = (tuple([rng.randint(225, 255)] * 3) if style == "white_outline" else
                     (rng.randint(220, 255), rng.randint(200, 255), rng.randint(0, 80)))
    elif style == "white_shadow":
        p["shadow"] = max(1, int(round(size * rng.uniform(0.04, 0.1))))
        p["shadow_blur"] = rng.uniform(0.5, 2.0)
        p["fill"] = tuple([rng.randint(225, 255)] * 3)
    elif style == "black_panel":
        p["fill"] = tuple([rng.randint(0, 50)] * 3)
    elif style == "dark_on_busy":
        p["fill"] = (tuple([rng.randint(0, 90)] * 3) if rng.random() < 0.7 else
                     tuple(rng.randint(0, 120) for _ in range(3)))
    elif style == "white_dark":
        p["fill"] = tuple([rng.randint(190, 255)] * 3)
    else:
        p["delta"] = rng.randint(45, 90)
        p["lighter"] = rng.random() < 0.3
    return p


def draw_styled(img, org, text, f, p):
    """Draws one line at org (the font's origin) on img in the style p."""
    w, h = img.size
    if p["style"] == "low_contrast":
        bg = img.getpixel((min(w - 1, max(0, org[0])), min(h - 1, max(0, org[1]))))[0]
        v = max(0, min(255, bg + p["delta"] * (1 if bg < 128 or p["lighter"] else -1)))
        p = dict(p, fill=(v, v, v))
    if p["shadow"]:
        sh = Image.new("L", (w, h), 0)
        ImageDraw.Draw(sh).text((org[0] + p["shadow"], org[1] + p["shadow"]), text, font=f, fill=255)
        sh = sh.filter(ImageFilter.GaussianBlur(p["shadow_blur"]))
        img.paste(Image.new("RGB", (w, h), (0, 0, 0)), (0, 0), sh.point(lambda v: int(v * 0.85)))
    ImageDraw.Draw(img).text(org, text, font=f, fill=p["fill"], stroke_width=p["stroke"],
                             stroke_fill=p["stroke_fill"])


def ink_box(size, org, text, f, stroke):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).text(org, text, font=f, fill=255, stroke_width=stroke)
    return mask.getbbox()


def draw_text_image(rng, text, font_path, size, style, neighbour=None):
    """RGB picture of one line with some room around it, and the ink box; with neighbour, that
    text as the line above or below, whose edge the detector's loose box takes in."""
    f = font(font_path, size)
    p = style_params(rng, size, style)
    l, t, r, b = f.getbbox(text, stroke_width=p["stroke"])
    pad = size
    w, h = r - l + 2 * pad, b - t + 2 * pad
    kind = BACKGROUND[style]
    if kind == "photo" and rng.random() < 0.25:
        kind = "grey"
    img = background(rng, w, h, kind)
    org = (pad - l, pad - t)
    draw_styled(img, org, text, f, p)
    if neighbour:
        gap = int(round(size * rng.uniform(1.05, 1.4)))
        draw_styled(img, (org[0] + rng.randint(-size, size), org[1] + rng.choice([-gap, gap])),
                    neighbour, f, p)
    # The ink box (what the detector finds): from a plain mask of the text.
    box = ink_box((w, h), org, text, f, p["stroke"]) or (pad, pad, w - pad, h - pad)
    return img, box


def degrade(rng, img):
    if rng.random() < 0.5:
        img = img.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.2)))
    if rng.random() < 0.35:
        s = rng.uniform(0.45, 0.9)
        small = img.resize((max(1, int(img.width * s)), max(1, int(img.height * s))), Image.BILINEAR)
        img = small.resize(img.size, Image.BILINEAR)
    if rng.random() < 0.5:
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=rng.randint(30, 90))
        img = Image.open(io.BytesIO(buf.getvalue())).convert("RGB")
    a = np.asarray(img, np.float32)
    if rng.random() < 0.4:
        a = a + np.random.default_rng(rng.getrandbits(32)).normal(0, rng.uniform(2, 10), a.shape)
    return np.clip(np.round(a), 0, 255).astype(np.uint8)


def shear(rng, img, box):
    """A synthetic oblique face: shear the picture about the text's baseline."""
    k = rng.uniform(-0.25, -0.1) if rng.random() < 0.8 else rng.uniform(0.05, 0.15)
    w, h = img.size
    y0 = box[3]
    out = img.transform((w, h), Image.AFFINE, (1, k, -k * y0, 0, 1, 0), Image.BILINEAR)
    hh = box[3] - box[1]
    x0 = max(0, int(box[0] - abs(k) * hh) - 1)
    x1 = min(w, int(box[2] + abs(k) * hh) + 1)
    return out, (x0, box[1], x1, box[3])


def engine_grey(rgb):
    """The engine's grey: the frame holds B, G, R bytes that are read as R, G, B."""
    r, g, b = (rgb[..., i].astype(np.int32) for i in range(3))
    return ((b * 77 + g * 150 + r * 29) >> 8).astype(np.float32)


def cv_resize(a, w, h):
    """Bilinear resize with OpenCV's sampling (pixel centres, no smoothing when shrinking)."""
    sh, sw = a.shape[:2]
    fx = (np.arange(w) + 0.5) * (sw / w) - 0.5
    fy = (np.arange(h) + 0.5) * (sh / h) - 0.5
    fx = np.clip(fx, 0, sw - 1)
    fy = np.clip(fy, 0, sh - 1)
    x0 = np.floor(fx).astype(int)
    y0 = np.floor(fy).astype(int)
    x1 = np.minimum(x0 + 1, sw - 1)
    y1 = np.minimum(y0 + 1, sh - 1)
    ax = (fx - x0)[None, :, None] if a.ndim == 3 else (fx - x0)[None, :]
    ay = (fy - y0)[:, None, None] if a.ndim == 3 else (fy - y0)[:, None]
    top = a[y0][:, x0] * (1 - ax) + a[y0][:, x1] * ax
    bot = a[y1][:, x0] * (1 - ax) + a[y1][:, x1] * ax
    return top * (1 - ay) + bot * ay


def to_input(rgb_crop):
    """Crop (RGB as seen) -> recogniser input [32, W] in 0..1, as the engine makes it."""
    h, w = rgb_crop.shape[:2]
    width = max(1, int(w * (HEIGHT / h)))
    # The engine resizes the colour crop, then takes grey with the stored bytes' order.
    small = np.clip(np.round(cv_resize(rgb_crop.astype(np.float32), width, HEIGHT)), 0, 255)
    return engine_grey(small) / np.float32(255.0)


def pick_font(rng, families, text, lang):
    for _ in range(8):
        fam = rng.choice(families)
        path = rng.choice(fam)
        if covers(path, text):
            return path
    return None


def sample(rng, lang, text, families, style=None, glyph=None, neighbour=None):
    """(input [32, W] float32, label) for one line, or None if no font draws the text."""
    path = pick_font(rng, families, text, lang)
    if path is None:
        return None
    style = style or rng.choices(STYLES, style_weights(lang))[0]
    # Glyph heights ~12-60 px; small text is frequent in subtitles of small windows.
    glyph = glyph or (rng.uniform(12, 20) if rng.random() < 0.3 else rng.uniform(20, 60))
    size = max(10, int(round(glyph * 1.35)))
    img, box = draw_text_image(rng, text, path, size, style, neighbour)
    if rng.random() < 0.12:
        img, box = shear(rng, img, box)
    a = degrade(rng, img)
    bh = box[3] - box[1]
    # The detector's box: roughly the ink, a little loose and not centred exactly.
    top = box[1] - int(round(bh * rng.uniform(0.02, 0.35)))
    bottom = box[3] + int(round(bh * rng.uniform(0.02, 0.35)))
    left = box[0] - int(round(bh * rng.uniform(0.0, 0.5)))
    right = box[2] + int(round(bh * rng.uniform(0.0, 0.5)))
    top, left = max(0, top), max(0, left)
    bottom, right = min(a.shape[0], bottom), min(a.shape[1], right)
    return to_input(a[top:bottom, left:right]), text


SMALL_SERIF_STYLES = ["dark_on_busy", "black_panel"]


def small_serif(rng, lang, text, serif, style, glyph, neighbour=None):
    """Page text: a serif face of glyph * 1.35 px (7.5-11 gives 10-15 px faces), dark on a busy
    bright background or a light panel."""
    return sample(rng, lang, text, serif, style=style, glyph=glyph, neighbour=neighbour)


def batch(rng, lang, source, families, n, max_width=900, serif=None, small_share=0.15):
    """n samples of similar widths (less padding): (inputs, labels). A share of French lines are
    small serif page text, half of them with a line next to them (serif: the serif families
    among families)."""
    out = []
    chars = rng.choice([8, 14, 20, 28, 36, 48, 60])
    while len(out) < n:
        text = source.line(rng, chars)
        if lang == "fre" and serif and rng.random() < small_share:
            s = small_serif(rng, lang, text, serif, rng.choice(SMALL_SERIF_STYLES), rng.uniform(7.5, 11),
                            neighbour=source.line(rng, chars) if rng.random() < 0.5 else None)
        elif lang == "fre" and rng.random() < 0.05:
            s = sample(rng, lang, text, families, neighbour=source.line(rng, chars))
        else:
            s = sample(rng, lang, text, families)
        if s is None or s[0].shape[1] > max_width or s[0].shape[1] < 8:
            continue
        out.append(s)
    return out
