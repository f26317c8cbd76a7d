"""The three trained languages: key lists, fonts (training and held out), text sources.

Everything comes from Debian packages installed on this machine (see MANIFEST.md); nothing is
downloaded. Training text is composed from word lists; natural sentences (message catalogues
and translated manual pages) are read only by the held-out evaluation.
"""
import glob
import gettext
import gzip
import os
import re
import unicodedata
import zlib

FONTS = "/usr/share/fonts"
HUNSPELL = "/usr/share/hunspell"

ASCII_PUNCT = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
DIGITS = "0123456789"
LATIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
CYRILLIC = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁё"
FRENCH_ACCENTED = "àâäæçéèêëîïôöœùûüÿÀÂÄÆÇÉÈÊËÎÏÔÖŒÙÛÜŸ"
# The Thai block without its unassigned code points.
THAI = "".join(chr(c) for c in list(range(0x0E01, 0x0E3B)) + list(range(0x0E3F, 0x0E5C)))

# Class order: blank, these keys, then the space (as tools/models lays out every key list).
KEYS = {
    "rus": CYRILLIC + LATIN + DIGITS + ASCII_PUNCT + "«»—–…№",
    "tha": THAI + LATIN + DIGITS + ASCII_PUNCT,
    "fre": LATIN + FRENCH_ACCENTED + DIGITS + ASCII_PUNCT + "«»€—–…°’",
}

# Glyph stand-ins for what a key list leaves out: the same thing for a reader and a translator.
# A language whose key list has one of them (French's typographic apostrophe) keeps it.
FOLD = {"’": "'", "‘": "'", "ʼ": "'", "“": '"', "”": '"', "„": '"', "\u00a0": " ",
        "\u202f": " ", "‑": "-", "‐": "-", "−": "-"}

# Latin letters that look like Cyrillic ones, and back: the reader cannot tell them apart, so a
# label takes the script of the word around it.
LATIN_TO_CYR = dict(zip("AaBCcEeHKMOoPpTXxyY", "АаВСсЕеНКМОоРрТХхуУ"))
CYR_TO_LATIN = {v: k for k, v in LATIN_TO_CYR.items()}

# Families (file globs under /usr/share/fonts) per language, in three parts: training;
# validation (checkpoint selection and design choices); test, families of other designs that
# only report. A family's faces (PT Sans, PT Sans Narrow, PT Sans Caption) stay in one part.
_LATIN_CYR_TRAIN = [
    "truetype/dejavu/DejaVuSans.ttf", "truetype/dejavu/DejaVuSans-*.ttf",
    "truetype/dejavu/DejaVuSansCondensed*.ttf", "truetype/dejavu/DejaVuSerif*.ttf",
    "truetype/dejavu/DejaVuSansMono*.ttf",
    "truetype/freefont/FreeSans*.ttf", "truetype/freefont/FreeSerif*.ttf",
    "truetype/freefont/FreeMono*.ttf",
    "truetype/liberation/LiberationSans-*.ttf", "truetype/liberation/LiberationSansNarrow-*.ttf",
    "truetype/liberation/LiberationMono-*.ttf",
    "truetype/noto/NotoSans-*.ttf", "truetype/noto/NotoSerif-*.ttf",
    "truetype/roboto/unhinted/RobotoTTF/Roboto-*.ttf",
    "truetype/crosextra/Carlito-*.ttf",
    "opentype/linux-libertine/LinLibertine_*.otf", "opentype/linux-libertine/LinBiolinum_R*.otf",
    "truetype/open-sans/OpenSans-*.ttf",
    "truetype/paratype/PTF*.ttf", "truetype/paratype/PTZ*.ttf", "truetype/paratype/PTM*.ttf",
]
_LATIN_CYR_VALIDATION = ["truetype/paratype/PTS*.ttf", "truetype/paratype/PTN*.ttf",
                         "truetype/paratype/PTC*.ttf", "truetype/liberation/LiberationSerif-*.ttf"]
# Inter, EB Garamond, Computer Modern (serif, sans) and, for French, TeX Gyre Pagella and Schola:
# none of them a clone of a training or validation design.
_LATIN_CYR_TEST = [
    "opentype/inter/Inter-[RMSBI]*.otf", "opentype/ebgaramond/EBGaramond12-*.otf",
    "truetype/cmu/cmunrm.ttf", "truetype/cmu/cmunbx.ttf", "truetype/cmu/cmunti.ttf",
    "truetype/cmu/cmunss.ttf", "truetype/cmu/cmunsx.ttf", "truetype/cmu/cmunsi.ttf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyrepagella-*.otf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreschola-*.otf",
]

# More book faces for French page text (Latin only): TeX Gyre Termes and Bonum, STIX; GFS
# Didot and Baskervald ADF for thin hairlines at small sizes, Caladea.
_FRENCH_TRAIN_SERIF = [
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyretermes-*.otf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyrebonum-*.otf",
    "opentype/stix/STIXGeneral-*.otf",
    "opentype/didot/GFSDidot*.otf",
    "truetype/adf/BaskervaldADFStd*.otf",
    "truetype/crosextra/Caladea-*.ttf",
]

FAMILIES = {
    "rus": (_LATIN_CYR_TRAIN, _LATIN_CYR_VALIDATION, _LATIN_CYR_TEST),
    "fre": (_LATIN_CYR_TRAIN + _FRENCH_TRAIN_SERIF, _LATIN_CYR_VALIDATION, _LATIN_CYR_TEST),
    "tha": ([
        "truetype/tlwg/Garuda*.ttf", "truetype/tlwg/Kinnari*.ttf", "truetype/tlwg/Laksaman*.ttf",
        "truetype/tlwg/Purisa*.ttf", "truetype/tlwg/Sawasdee*.ttf", "truetype/tlwg/TlwgMono*.ttf",
        "truetype/tlwg/TlwgTypewriter*.ttf", "truetype/tlwg/TlwgTypist*.ttf",
        "truetype/tlwg/TlwgTypo*.ttf", "truetype/tlwg/Umpush*.ttf", "truetype/tlwg/Waree*.ttf",
        "truetype/arundina/ArundinaSans*.ttf", "truetype/arundina/ArundinaSerif*.ttf",
        "truetype/noto/NotoSansThai-*.ttf", "truetype/noto/NotoSerifThai-*.ttf",
        "truetype/noto/NotoLoopedThai-*.ttf", "truetype/freefont/FreeSerif*.ttf",
    ], ["truetype/tlwg/Loma*.ttf"], ["truetype/tlwg/Norasi*.ttf"]),
}
PARTS = ("train", "validation", "test")

# Faces too thin to be subtitles.
_SKIP_FACE = re.compile(r"Thin|ExtraLight|ExtLt|Hairline")
_SERIF = re.compile(r"Serif|Libertine|PTF|PTZ|Garamond|cmun(rm|bx|ti)|pagella|schola|termes|bonum|STIXGeneral|"
                    r"Didot|Baskervald|Caladea|"
                    r"Kinnari|Norasi")


def font_families(lang, part, serif=False):
    """[[file, ...], ...]: one list per family, for sampling a family first, then a face; with
    serif, only the serif families."""
    globs = FAMILIES[lang][PARTS.index(part)]
    out = []
    for g in globs:
        if serif and not _SERIF.search(g):
            continue
        files = sorted(f for f in glob.glob(os.path.join(FONTS, g)) if not _SKIP_FACE.search(f))
        if files:
            out.append(files)
    return out


def font_cmap(path):
    from fontTools.ttLib import TTFont
    f = TTFont(path, lazy=True, fontNumber=0)
    return set(f.getBestCmap() or {})


# -- text normalisation --------------------------------------------------------------------

_THAI_ABOVE_BELOW = set("\u0e31\u0e34\u0e35\u0e36\u0e37\u0e38\u0e39\u0e3a\u0e47")
_THAI_TONE = set("\u0e48\u0e49\u0e4a\u0e4b\u0e4c\u0e4d\u0e4e")


def normalise_thai(text):
    """One code-point order for what renders the same: vowel marks before tone marks, and
    NIKHAHIT + SARA AA as SARA AM after the tone mark."""
    text = text.replace("\u0e4d\u0e32", "\u0e33")
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c in _THAI_ABOVE_BELOW or c in _THAI_TONE:
            j = i
            while j < len(text) and (text[j] in _THAI_ABOVE_BELOW or text[j] in _THAI_TONE):
                j += 1
            marks = text[i:j]
            vowels = [m for m in marks if m in _THAI_ABOVE_BELOW]
            tones = [m for m in marks if m in _THAI_TONE]
            out.extend(dict.fromkeys(vowels))
            out.extend(dict.fromkeys(tones))
            i = j
            continue
        out.append(c)
        i += 1
    # A tone mark typed after SARA AM belongs before it.
    s = "".join(out)
    return re.sub("\u0e33([\u0e48-\u0e4b])", "\\1\u0e33", s)


def _script_of_word(word):
    cyr = sum(1 for c in word if c in CYRILLIC and c not in CYR_TO_LATIN)
    lat = sum(1 for c in word if c in LATIN and c not in LATIN_TO_CYR)
    if cyr > lat:
        return "cyr"
    if lat > cyr:
        return "lat"
    cyr_any = sum(1 for c in word if c in CYRILLIC)
    lat_any = sum(1 for c in word if c in LATIN)
    return "cyr" if cyr_any >= lat_any and cyr_any else "lat"


def unify_lookalikes(text):
    """Each word's look-alike letters in the word's own script."""
    def fix(m):
        w = m.group(0)
        table = LATIN_TO_CYR if _script_of_word(w) == "cyr" else CYR_TO_LATIN
        return "".join(table.get(c, c) for c in w)
    return re.sub(r"[A-Za-zА-Яа-яЁё]+", fix, text)


def normalise(lang, text):
    """The label form of a text: folded stand-ins, NFC, single spaces, language rules."""
    text = unicodedata.normalize("NFC", text)
    keys = KEYS[lang]
    text = "".join(c if c in keys else FOLD.get(c, c) for c in text)
    text = re.sub(r"\s+", " ", text).strip()
    if lang == "tha":
        text = normalise_thai(text)
    if lang == "rus":
        text = unify_lookalikes(text)
    return text


def in_keys(lang, text):
    keys = set(KEYS[lang]) | {" "}
    return all(c in keys for c in text)


# -- word lists (training) -----------------------------------------------------------------

def hunspell_words(name):
    words = []
    with open(os.path.join(HUNSPELL, name + ".dic"), encoding="utf-8", errors="replace") as f:
        next(f)
        for line in f:
            # "word/flags", maybe followed by morphological fields ("selon po:prep").
            w = line.split("/", 1)[0].split("\t", 1)[0].strip().split(" ", 1)[0]
            if w and not w.startswith("#"):
                words.append(w)
    return words


def training_words(lang):
    """(native words, Latin words) for composing training lines."""
    native_list = {"rus": "ru_RU", "tha": "th_TH", "fre": "fr_FR"}[lang]
    native = [normalise(lang, w) for w in hunspell_words(native_list)]
    native = [w for w in native if w and in_keys(lang, w)]
    latin = []
    if lang != "fre":
        latin = [w for w in hunspell_words("en_US") if re.fullmatch(r"[A-Za-z]+", w)]
    return sorted(set(native)), sorted(set(latin))


# -- natural sentences (held-out evaluation only) ------------------------------------------

CATALOGUES = ["apt", "dpkg", "glib20", "gtk20", "grep", "Linux-PAM", "PackageKit",
              "libapt-pkg6.0", "shared-mime-info", "coreutils", "findutils", "tar", "sed",
              "bash", "man-db", "wget", "systemd", "gdk-pixbuf", "xdg-user-dirs"]
LOCALE = {"rus": "ru", "tha": "th", "fre": "fr"}
_FORMAT = re.compile(r"%(\d+\$)?[-+ #0']*\d*(\.\d+)?(hh|h|ll|l|L|z|j|t|I64)?[diouxXeEfgGcspn%]"
                     r"|\$\{?\w+\}?|\{\w*\}|<[^>]*>|&\w+;|_")


def _catalogue_strings(path):
    with open(path, "rb") as f:
        t = gettext.GNUTranslations(f)
    for k, v in t._catalog.items():  # noqa: SLF001 - the catalogue is the data we read
        if isinstance(k, tuple) or not k:
            continue
        yield v


def _man_strings(lang):
    for path in sorted(glob.glob(f"/usr/share/man/{LOCALE[lang]}/man1/*.gz"))[:200]:
        try:
            with gzip.open(path, "rt", encoding="utf-8", errors="strict") as f:
                for line in f:
                    if line.startswith((".", "'", "\\\"")):
                        continue
                    line = re.sub(r"\\f[BIRP]|\\\(\w\w|\\[-&e|^ ]|\\\*\(\w\w|\\\S", " ", line)
                    yield line
        except (UnicodeDecodeError, OSError, EOFError):
            continue


def _chunks(text, limit):
    words = text.split(" ")
    cur = ""
    for w in words:
        if cur and len(cur) + 1 + len(w) > limit:
            yield cur
            cur = w
        else:
            cur = f"{cur} {w}" if cur else w
    if cur:
        yield cur


def sentence_part(text):
    """"validation" or "test" for a source sentence, the same whatever it is cut into."""
    return "validation" if zlib.crc32(text.encode("utf-8")) % 2 == 0 else "test"


def _natural(lang, limit):
    """{line: its part} for the natural sentences cut to limit; a line that sources of both
    parts give belongs to the validation part."""
    key = (lang, limit)
    if key in _NATURAL:
        return _NATURAL[key]
    loc = LOCALE[lang]
    raw = []
    for name in CATALOGUES:
        p = f"/usr/share/locale/{loc}/LC_MESSAGES/{name}.mo"
        if os.path.exists(p):
            raw.extend(_catalogue_strings(p))
    if lang != "tha":
        raw.extend(_man_strings(lang))
    native = {"rus": CYRILLIC, "tha": THAI, "fre": LATIN + FRENCH_ACCENTED}[lang]
    out = {}
    for s in raw:
        for source in re.split(r"[\n\t]+", s):
            part = sentence_part(source.strip())
            piece = _FORMAT.sub(" ", source)
            # What a removed placeholder leaves behind: empty brackets and quotes.
            piece = re.sub(r"\(\s*\)|\[\s*\]|«\s*»|'\s*'|\"\s*\"|``\s*''", " ", piece)
            piece = normalise(lang, piece)
            for c in _chunks(piece, limit):
                c = c.strip(" -:;,")
                if len(c) < 6 or not in_keys(lang, c):
                    continue
                # Leftovers of old manual-page accent escapes ("sp 'ecifiques", "`a") and
                # option syntax are not sentences.
                if re.search(r"(^|\s)'\w|`|\||\\|\s[.,;:]|\^", c):
                    continue
                if sum(ch in native for ch in c) < 0.6 * len(c.replace(" ", "")):
                    continue
                if out.get(c) != "validation":
                    out[c] = part
    _NATURAL[key] = out
    return out


_NATURAL = {}
SELECTION_LIMIT = 48    # the length train.py cuts its validation lines to


def natural_lines(lang, part, limit=48):
    """Sentences from the packages' translations, cut to subtitle length, label-normalised: the
    lines of the part's half of the sources. A test line is none that validation has, cut to this
    length or to the checkpoint selection's."""
    lines = {c for c, p in _natural(lang, limit).items() if p == part}
    if part == "test":
        for lim in {limit, SELECTION_LIMIT}:
            lines -= {c for c, p in _natural(lang, lim).items() if p == "validation"}
    return sorted(lines)
