#!/usr/bin/python3
"""Renders subtitle-like bands (1 or 2 lines, 800x60 to 1366x141 pixels) from Debian's fonts
as 24-bit BMP files, with manifest.tsv: file, language code, expected text (lines joined as
the engine reports them: with one space for the languages written with spaces, else with no
separator), line count.

Every language gets its texts at the common sizes (LANG_NN.bmp) and again at heights whose
detection scale truncates in single precision (LANG-hHEIGHT_NN.bmp); both Chinese scripts get
interface text too (LANG-ui_NN.bmp). A new language needs its
TEXTS entry, a font in load_font and, when its words are separated by spaces, SPACED.

usage: render_bands.py OUTDIR
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Face names inside the CJK collection, per language.
CJK_FACE = {"chs": "Noto Sans CJK SC", "cht": "Noto Sans CJK TC", "jap": "Noto Sans CJK JP",
            "kor": "Noto Sans CJK KR"}

# Languages whose words are separated by spaces: the engine joins their lines with one.
SPACED = {"eng", "fre", "kor", "rus"}

TEXTS = {
    "chs": [
        ["我们明天早上八点出发"],
        ["你为什么不告诉我真相"],
        ["这件事情我们以后再说吧"],
        ["他已经离开这个城市了"],
        ["快点过来帮我一下", "我一个人搬不动"],
        ["今天的天气非常好", "我们去公园散步吧"],
        ["谢谢你一直陪在我身边"],
        ["不要担心", "一切都会好起来的"],
    ],
    "cht": [
        ["我們明天早上八點出發"],
        ["你為什麼不告訴我真相"],
        ["這件事情我們以後再說吧"],
        ["他已經離開這個城市了"],
        ["快點過來幫我一下", "我一個人搬不動"],
        ["今天的天氣非常好", "我們去公園散步吧"],
        ["謝謝你一直陪在我身邊"],
        ["不要擔心", "一切都會好起來的"],
    ],
    "eng": [
        ["Where are you going tonight?"],
        ["I told you not to open that door."],
        ["We need to leave before sunrise."],
        ["Nobody knows what happened here."],
        ["Listen to me carefully,", "this is our last chance."],
        ["The train leaves at nine,", "so please do not be late."],
        ["Thank you for everything."],
        ["Get in the car, now!"],
    ],
    "fre": [
        ["Nous partirons demain matin."],
        ["Je ne comprends pas ce que tu dis."],
        ["Il fait vraiment beau aujourd'hui."],
        ["Attends-moi devant la gare."],
        ["Elle est arrivée hier soir,", "mais personne ne l'a vue."],
        ["Pourquoi es-tu revenu ici ?"],
        ["Merci beaucoup pour ton aide."],
        ["Le café est fermé le lundi,", "viens plutôt mardi."],
    ],
    "jap": [
        ["明日の朝に出発します"],
        ["どうして本当のことを言わないの"],
        ["ありがとうございました"],
        ["ちょっと待ってください"],
        ["私はここで待っています", "早く戻ってきてね"],
        ["今日はとても楽しかった"],
        ["彼はもう東京にいない"],
        ["心配しないで", "きっと大丈夫だから"],
    ],
    "kor": [
        ["내일 아침에 출발합니다"],
        ["왜 진실을 말하지 않았어"],
        ["정말 감사합니다"],
        ["잠깐만 기다려 주세요"],
        ["나는 여기서 기다릴게", "빨리 돌아와"],
        ["오늘은 정말 즐거웠어요"],
        ["그는 이미 서울을 떠났다"],
        ["걱정하지 마", "다 잘 될 거야"],
    ],
}

# Interface text in both Chinese scripts, the same sentences: many traditional forms here
# (覽 屬 濾 項 鈕 併 斷 ...) have no simplified twin in a simplified recogniser's key list.
INTERFACE_TEXTS = {
    "chs": [
        ["点击浏览按钮选择文件"],
        ["请输入账号与密码后确认"],
        ["搜索结果按名称属性筛选"],
        ["连接中断，请稍后再试"],
        ["说明文件已经更新", "请帮我检查错误"],
        ["预览页面时隐藏编号"],
        ["合并数据后过滤重复项目"],
        ["软件版本号码", "保存并关闭窗口"],
    ],
    "cht": [
        ["點擊瀏覽按鈕選擇檔案"],
        ["請輸入帳號與密碼後確認"],
        ["搜尋結果依名稱屬性篩選"],
        ["連線中斷，請稍後再試"],
        ["說明文件已經更新", "請幫我檢查錯誤"],
        ["預覽頁面時隱藏編號"],
        ["合併數據後過濾重複項目"],
        ["軟體版本號碼", "儲存並關閉視窗"],
    ],
}

# (width, height) of one-line and two-line bands
ONE_LINE = [(800, 60), (960, 72), (1000, 80)]
TWO_LINES = [(1000, 110), (1200, 120)]
# Heights h for which 64 / h * h comes out just below 64 in single precision.
ONE_LINE_TRUNCATING = [(800, 61), (1366, 83), (1280, 94), (1100, 97), (900, 55), (1200, 82)]
TWO_LINES_TRUNCATING = [(1000, 110), (1200, 121), (1100, 122), (1280, 141)]

# The languages of the first band set, drawn from one shared generator: their bands stay the
# same whatever languages are added.
FIRST_SET = ["chs", "eng", "fre", "jap", "kor"]
STYLES = ["white", "plain", "yellow"]


def load_font(lang, size, bold):
    if lang in CJK_FACE:
        path = CJK_BOLD if bold else CJK
        for index in range(10):
            try:
                font = ImageFont.truetype(path, size, index=index)
            except OSError:
                break
            if font.getname()[0] == CJK_FACE[lang]:
                return font
        raise SystemExit("no face %s in %s" % (CJK_FACE[lang], path))
    return ImageFont.truetype(LATIN_BOLD if bold else LATIN, size)


def background(rng, w, h, style):
    if style == "plain":
        return Image.new("RGB", (w, h), (255, 255, 255))
    # a blurred dark scene, as behind film subtitles
    img = Image.new("RGB", (w, h), (30, 30, 35))
    draw = ImageDraw.Draw(img)
    for _ in range(12):
        x0, y0 = rng.randrange(-100, w), rng.randrange(-50, h)
        x1, y1 = x0 + rng.randrange(60, 400), y0 + rng.randrange(30, 120)
        c = tuple(rng.randrange(20, 110) for _ in range(3))
        draw.rectangle([x0, y0, x1, y1], fill=c)
    return img.filter(ImageFilter.GaussianBlur(6))


def render(lang, lines, size, style, rng, bold):
    w, h = size
    img = background(rng, w, h, style)
    draw = ImageDraw.Draw(img)
    line_h = h // len(lines)
    px = int(line_h * 0.62)
    while True:
        font = load_font(lang, px, bold)
        widths = [draw.textbbox((0, 0), t, font=font)[2] for t in lines]
        if max(widths) <= w * 0.9 or px <= 12:
            break
        px -= 2
    if style == "plain":
        fill, stroke, stroke_w = (0, 0, 0), (0, 0, 0), 0
    elif style == "yellow":
        fill, stroke, stroke_w = (255, 230, 40), (0, 0, 0), 2
    else:
        fill, stroke, stroke_w = (255, 255, 255), (0, 0, 0), 2
    for i, t in enumerate(lines):
        box = draw.textbbox((0, 0), t, font=font, stroke_width=stroke_w)
        tw, th = box[2] - box[0], box[3] - box[1]
        x = (w - tw) // 2 - box[0]
        y = i * line_h + (line_h - th) // 2 - box[1]
        draw.text((x, y), t, font=font, fill=fill, stroke_width=stroke_w, stroke_fill=stroke)
    return img


def image_fixtures(out):
    """Small images in the formats the frame reader takes, with their expected B, G, R bytes
    (alpha put on white) in fixture_NAME.bgr."""
    w, h = 13, 7  # odd width: BMP rows need padding
    rgb = Image.new("RGB", (w, h))
    rgba = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            rgb.putpixel((x, y), (x * 19 % 256, y * 37 % 256, (x * y * 11) % 256))
            rgba.putpixel((x, y), (x * 19 % 256, y * 37 % 256, (x * 7) % 256, (x * 20 + y * 5) % 256))

    def bgr_of(img):
        data = bytearray()
        for y in range(h):
            for x in range(w):
                px = img.getpixel((x, y))
                if isinstance(px, int):
                    px = (px, px, px)
                r, g, b = px[:3]
                a = px[3] if len(px) == 4 else 255
                def on_white(v):
                    return (v * a + 255 * (255 - a) + 127) // 255
                data += bytes((on_white(b), on_white(g), on_white(r)))
        return bytes(data)

    gray = rgb.convert("L")
    pal = rgb.convert("P", palette=Image.ADAPTIVE, colors=16)
    cases = {
        "rgb_png": (rgb, "png"), "rgba_png": (rgba, "png"), "gray_png": (gray, "png"),
        "palette_png": (pal, "png"), "rgb_bmp": (rgb, "bmp"),
    }
    for name, (img, fmt) in cases.items():
        img.save(os.path.join(out, "fixture_%s.%s" % (name, fmt)))
        ref = img.convert("RGB") if img.mode == "P" else img
        with open(os.path.join(out, "fixture_%s.bgr" % name), "wb") as f:
            f.write(bgr_of(ref))


def expected_text(lang, lines):
    return (" " if lang in SPACED else "").join(lines)


def render_set(out, lang, rng, one_line, two_lines, name_format, texts=TEXTS):
    rows = []
    for i, lines in enumerate(texts[lang]):
        size = rng.choice(one_line if len(lines) == 1 else two_lines)
        img = render(lang, lines, size, STYLES[i % len(STYLES)], rng, bold=(i % 2 == 1))
        name = name_format % {"lang": lang, "h": size[1], "i": i}
        img.save(os.path.join(out, name))
        rows.append("%s\t%s\t%s\t%d" % (name, lang, expected_text(lang, lines), len(lines)))
    return rows


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rows = []
    common = "%(lang)s_%(i)02d.bmp"
    shared = random.Random(20240601)
    for lang in FIRST_SET:
        rows += render_set(out, lang, shared, ONE_LINE, TWO_LINES, common)
    for lang in sorted(TEXTS):
        if lang not in FIRST_SET:
            rows += render_set(out, lang, random.Random("common " + lang), ONE_LINE, TWO_LINES,
                               common)
    for lang in sorted(TEXTS):
        rows += render_set(out, lang, random.Random("truncating " + lang), ONE_LINE_TRUNCATING,
                           TWO_LINES_TRUNCATING, "%(lang)s-h%(h)d_%(i)02d.bmp")
    for lang in sorted(INTERFACE_TEXTS):
        rows += render_set(out, lang, random.Random("interface " + lang), ONE_LINE, TWO_LINES,
                           "%(lang)s-ui_%(i)02d.bmp", INTERFACE_TEXTS)
    # the same band twice and an empty band, for the change decision on real frames
    Image.new("RGB", (800, 60), (30, 30, 35)).save(os.path.join(out, "empty.bmp"))
    image_fixtures(out)
    with open(os.path.join(out, "manifest.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
