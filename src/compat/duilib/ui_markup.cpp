// Inline text mark-up of CTextUI: parsing into styled runs, line layout and drawing.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "compat/duilib/ui_manager.h"
#include "compat/duilib/ui_render.h"

namespace DuiLib {

namespace {

// CNone doubles as "not a tag": ReadTag returns it for plain text, and ParseRuns then copies the
// brace as an ordinary character.
enum class TagKind { kNone, kLinkOpen, kLinkClose, kFontOpen, kFontClose, kColorOpen, kColorClose,
                     kBoldOpen, kBoldClose, kNewLine };

// The result of ReadTag; arg and end are filled in only when kind is not kNone, so a caller must
// test kind before it moves to end.
struct Tag {
  TagKind kind = TagKind::kNone;
  std::wstring arg;
  size_t end = 0;  // index just past '}'
};

// Recognises a tag at text[pos] == '{'. Anything else is plain text. The search for '}' stops at
// the next '{': a tag holds no brace, and so no text is scanned twice.
Tag ReadTag(const std::wstring& text, size_t pos) {
  Tag tag;
  size_t nameEnd = text.find_first_of(L" {}", pos + 1);
  if (nameEnd == std::wstring::npos || text[nameEnd] == L'{') return tag;
  // Tag names are at most two characters: anything longer is text.
  if (nameEnd - pos - 1 > 2) return tag;
  size_t close = text[nameEnd] == L'}' ? nameEnd : text.find_first_of(L"{}", nameEnd + 1);
  if (close == std::wstring::npos || text[close] != L'}') return tag;
  std::wstring name = text.substr(pos + 1, nameEnd - pos - 1);
  std::wstring arg = nameEnd < close ? text.substr(nameEnd + 1, close - nameEnd - 1) : L"";
  while (!arg.empty() && iswspace(arg.front())) arg.erase(arg.begin());
  while (!arg.empty() && iswspace(arg.back())) arg.pop_back();
  static const struct {
    const wchar_t* name;
    TagKind kind;
  } kTags[] = {{L"a", TagKind::kLinkOpen},   {L"/a", TagKind::kLinkClose},
               {L"f", TagKind::kFontOpen},   {L"/f", TagKind::kFontClose},
               {L"c", TagKind::kColorOpen},  {L"/c", TagKind::kColorClose},
               {L"b", TagKind::kBoldOpen},   {L"/b", TagKind::kBoldClose},
               {L"n", TagKind::kNewLine}};
  for (const auto& t : kTags) {
    if (name == t.name) {
      tag.kind = t.kind;
      tag.arg = arg;
      tag.end = close + 1;
      break;
    }
  }
  return tag;
}

// A stretch of text with one font, colour and link index. ParseRuns makes these and LayoutRuns
// cuts them into pieces.
struct Run {
  std::wstring text;
  HFONT font;
  DWORD color;
  int link;      // -1: not a link
  bool newLine;  // a forced line break (text empty)
};

// The part of a run that fits on one line. x counts from the start of the line, so alignment can
// be applied later, at drawing time.
struct Piece {
  std::wstring text;
  HFONT font;
  DWORD color;
  int link;
  int x, width, ascent;
};

// ascent and descent are the largest of the fonts met on the line, and their sum is its height.
struct Line {
  std::vector<Piece> pieces;
  int width = 0, ascent = 0, descent = 0;
};

struct FontDesc {
  std::wstring face;
  int size;
  bool bold, underline, italic;
};

FontDesc DescribeFont(HFONT font) {
  LOGFONTW lf = {};
  ::GetObjectW(font, sizeof(lf), &lf);
  // The height's sign is dropped because GDI uses a negative lfHeight for character height. If
  // GetObjectW fails, lf stays zero and the face is empty.
  return FontDesc{lf.lfFaceName, std::abs(lf.lfHeight), lf.lfWeight >= FW_BOLD, lf.lfUnderline != 0,
                  lf.lfItalic != 0};
}

// Splits the mark-up into runs; links collects each link's target.
std::vector<Run> ParseRuns(const std::wstring& text, CPaintManagerUI* pm, HFONT baseFont,
                           DWORD baseColor, int hoverLink, std::vector<std::wstring>* links) {
  std::vector<Run> runs;
  // The base font and colour sit at the bottom of their stacks and the closing tags don't pop
  // them, so back() is valid even after surplus closing tags.
  std::vector<HFONT> fonts{baseFont};
  std::vector<DWORD> colors{baseColor};
  int link = -1;
  size_t linkTextStart = 0;
  std::wstring linkTarget;
  std::wstring plain;  // all text so far, for a {a} without a target
  // Adds text in the current style. It extends the last run when font, colour and link all match,
  // but not a forced break, whose text must stay empty.
  auto emit = [&](const std::wstring& s) {
    if (s.empty()) return;
    if (!runs.empty() && !runs.back().newLine && runs.back().font == fonts.back() &&
        runs.back().color == colors.back() && runs.back().link == link) {
      runs.back().text += s;
    } else {
      runs.push_back(Run{s, fonts.back(), colors.back(), link, false});
    }
    plain += s;
  };
  size_t i = 0;
  std::wstring chunk;
  while (i < text.size()) {
    Tag tag = text[i] == L'{' ? ReadTag(text, i) : Tag{};
    if (tag.kind == TagKind::kNone) {
      chunk += text[i++];
      continue;
    }
    // The text gathered so far must go out before the tag changes the style, or it would take on
    // the new font, colour or link.
    emit(chunk);
    chunk.clear();
    i = tag.end;
    switch (tag.kind) {
      case TagKind::kLinkOpen:
        // Links don't nest: an opening tag inside a link is ignored. With links null no link
        // begins at all, and the text between the tags is kept as plain text.
        if (link < 0 && links) {
          // The index is the target's position in links, the same number that hoverLink is
          // compared with and that ends up in TLinkRect.
          link = static_cast<int>(links->size());
          links->push_back(tag.arg);
          linkTarget = tag.arg;
          linkTextStart = plain.size();
          DWORD c = colors.back();
          if (pm) c = link == hoverLink ? pm->GetDefaultLinkHoverFontColor() : pm->GetDefaultLinkFontColor();
          colors.push_back(c);
        }
        break;
      case TagKind::kLinkClose:
        if (link >= 0) {
          // A link without a target takes its own text, cut from plain. Forced breaks add nothing
          // to plain, so {a}one{n}two{/a} yields "onetwo".
          if (linkTarget.empty()) (*links)[static_cast<size_t>(link)] = plain.substr(linkTextStart);
          link = -1;
          if (colors.size() > 1) colors.pop_back();
        }
        break;
      case TagKind::kFontOpen: {
        if (!pm) break;
        // Splitting at the last space lets a face name contain spaces: "Segoe UI 12" gives the
        // face "Segoe UI" and the size 12.
        size_t sp = tag.arg.rfind(L' ');
        std::wstring last = sp == std::wstring::npos ? tag.arg : tag.arg.substr(sp + 1);
        int n = 0;
        HFONT f = nullptr;
        if (!last.empty() && ParseInt(last.c_str(), &n)) {
          if (sp == std::wstring::npos) {
            f = pm->GetFont(n);  // {f id}
          } else {
            f = pm->GetFont(tag.arg.substr(0, sp).c_str(), n, false, false, false);
          }
        }
        // Something is pushed even when no font was found, so that the closing tag removes this
        // entry and not an outer one.
        fonts.push_back(f ? f : fonts.back());
        break;
      }
      case TagKind::kBoldOpen: {
        // Bold is derived from the font now in force, which keeps its face, size, underline and
        // italic.
        FontDesc d = pm ? DescribeFont(fonts.back()) : FontDesc{};
        HFONT f = pm ? pm->GetFont(d.face.c_str(), d.size, true, d.underline, d.italic) : nullptr;
        fonts.push_back(f ? f : fonts.back());
        break;
      }
      case TagKind::kFontClose:
      // Font and bold tags share one stack, so either closing tag undoes the latest opening one.
      case TagKind::kBoldClose:
        if (fonts.size() > 1) fonts.pop_back();
        break;
      case TagKind::kColorOpen: {
        DWORD c = 0;
        // A colour that can't be parsed repeats the current one, which keeps the stack in step
        // with its closing tag.
        colors.push_back(ParseColor(tag.arg.c_str(), &c) ? c : colors.back());
        break;
      }
      case TagKind::kColorClose:
        if (colors.size() > 1) colors.pop_back();
        break;
      case TagKind::kNewLine:
        // The break carries the current font, from which LayoutRuns takes the height of an
        // otherwise blank line.
        runs.push_back(Run{L"", fonts.back(), colors.back(), link, true});
        break;
      case TagKind::kNone:
        break;
    }
  }
  emit(chunk);
  // An unclosed {a}: the link runs to the end.
  if (link >= 0 && linkTarget.empty()) (*links)[static_cast<size_t>(link)] = plain.substr(linkTextStart);
  return runs;
}

// How many characters one measuring call takes: a line is measured piece by piece, so a long
// paragraph costs its length once, not once per line.
constexpr size_t kMeasureChunk = 256;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The characters of s[pos, end) that fit into `avail` pixels, measured in chunks; *width gets
// their width. Stops at the first chunk that does not fit whole.
size_t FitChars(HDC hDC, const std::wstring& s, size_t pos, size_t end, int avail, int* width) {
  size_t fitted = 0;
  int used = 0;
  while (pos + fitted < end) {
    int n = static_cast<int>(std::min(kMeasureChunk, end - pos - fitted));
    int fit = 0;
    SIZE sz = {};
    ::GetTextExtentExPointW(hDC, s.data() + pos + fitted, n, std::max(0, avail - used), &fit,
                            nullptr, &sz);
    if (fit < n) {
      fitted += static_cast<size_t>(std::max(0, fit));
      break;
    }
    fitted += static_cast<size_t>(n);
    used += sz.cx;
  }
  *width = used;
  return fitted;
}

// Lays the runs out into lines of at most maxWidth (when wrapping). Layout ends before a line
// whose characters above the baseline would reach below maxHeight (taking its metrics from the
// line before): it and what follows could not be read. The first line is always laid out. *cut
// tells whether layout ended so.
std::vector<Line> LayoutRuns(HDC hDC, const std::vector<Run>& runs, int maxWidth, bool wrap,
                             int maxHeight, bool* cut) {
  std::vector<Line> lines(1);
  int height = 0;  // of the lines before the last one
  *cut = false;
  auto metrics = [&](Line& line) {
    TEXTMETRICW tm = {};
    ::GetTextMetricsW(hDC, &tm);
    line.ascent = std::max<int>(line.ascent, tm.tmAscent);
    line.descent = std::max<int>(line.descent, tm.tmDescent);
    return static_cast<int>(tm.tmAscent);
  };
  // False once the box is full.
  auto newLine = [&]() {
    height += lines.back().ascent + lines.back().descent;
    if (height + lines.back().ascent > maxHeight) {
      *cut = true;
      return false;
    }
    lines.emplace_back();
    return true;
  };
  for (const Run& run : runs) {
    HGDIOBJ old = ::SelectObject(hDC, run.font);
    if (run.newLine) {
      metrics(lines.back());
      bool more = newLine();
      ::SelectObject(hDC, old);
      if (!more) return lines;
      continue;
    }
    const std::wstring& s = run.text;
    size_t pos = 0;
    size_t nl = s.find(L'\n');
    while (pos < s.size()) {
      if (nl != std::wstring::npos && nl < pos) nl = s.find(L'\n', pos);
      size_t end = nl == std::wstring::npos ? s.size() : nl;
      Line* line = &lines.back();
      int ascent = metrics(*line);
      size_t fit = end - pos;
      if (wrap && fit > 0) {
        int width = 0;
        fit = FitChars(hDC, s, pos, end, std::max(0, maxWidth - line->width), &width);
        if (fit < end - pos) {
          // Back to the last space of this line, scanning no further than its start.
          size_t space = std::wstring::npos;
          for (size_t i = pos + (fit > 0 ? fit - 1 : 0); i > pos; --i) {
            if (s[i] == L' ') {
              space = i;
              break;
            }
          }
          if (fit > 0 && space != std::wstring::npos) {
            fit = space - pos + 1;
          } else if (fit == 0 && line->pieces.empty()) {
            fit = 1;  // a single character wider than the box still takes a line
          }
          // Not between the halves of a surrogate pair.
          if (fit > 0 && fit < end - pos && IsHighSurrogate(s[pos + fit - 1])) {
            fit = fit > 1 ? fit - 1 : fit + 1;
          }
        }
      }
      if (fit > 0) {
        SIZE sz = {};
        ::GetTextExtentPoint32W(hDC, s.data() + pos, static_cast<int>(fit), &sz);
        line->pieces.push_back(Piece{s.substr(pos, fit), run.font, run.color, run.link,
                                     line->width, static_cast<int>(sz.cx), ascent});
        line->width += sz.cx;
      }
      bool brokeHere = pos + fit < end;
      pos += fit;
      if (!brokeHere && nl != std::wstring::npos && pos == nl) ++pos;  // the line feed itself
      if (brokeHere || (nl != std::wstring::npos && pos == nl + 1)) {
        if (!newLine()) {
          ::SelectObject(hDC, old);
          return lines;
        }
        if (brokeHere && pos < s.size() && s[pos] == L' ') ++pos;
      }
    }
    ::SelectObject(hDC, old);
  }
  return lines;
}

}  // namespace

void CRenderEngine::DrawHtmlText(HDC hDC, CPaintManagerUI* pManager, const RECT& rc,
                                 LPCTSTR pstrText, DWORD dwTextColor, int iFont, UINT uStyle,
                                 std::vector<TLinkRect>* links, int iHoverLink) {
  if (links) links->clear();
  if (!pManager || !pstrText || !*pstrText) return;
  std::vector<std::wstring> targets;
  std::vector<Run> runs = ParseRuns(pstrText, pManager, pManager->GetFont(iFont), dwTextColor,
                                    iHoverLink, &targets);
  bool wrap = (uStyle & DT_WORDBREAK) && !(uStyle & DT_SINGLELINE);
  int room = rc.bottom - rc.top;
  bool cut = false;
  std::vector<Line> lines = LayoutRuns(hDC, runs, rc.right - rc.left, wrap, room, &cut);
  int total = 0;
  for (const Line& l : lines) total += l.ascent + l.descent;
  int y = rc.top;
  // Text that overflows its box shows its beginning, whatever the alignment.
  if (!cut && (uStyle & DT_BOTTOM)) {
    y = rc.bottom - total;
  } else if (!cut && (uStyle & DT_VCENTER)) {
    y = rc.top + (room - total) / 2;
  }
  ::SetBkMode(hDC, TRANSPARENT);
  HGDIOBJ oldFont = ::SelectObject(hDC, pManager->GetFont(iFont));
  for (const Line& line : lines) {
    int x = rc.left;
    int spare = (rc.right - rc.left) - line.width;
    if (uStyle & DT_RIGHT) {
      x += spare;
    } else if (uStyle & DT_CENTER) {
      x += spare / 2;
    }
    int height = line.ascent + line.descent;
    for (const Piece& p : line.pieces) {
      ::SelectObject(hDC, p.font);
      ::SetTextColor(hDC, ArgbToColorRef(p.color));
      ::ExtTextOutW(hDC, x + p.x, y + line.ascent - p.ascent, ETO_CLIPPED, &rc, p.text.c_str(),
                    static_cast<UINT>(p.text.size()), nullptr);
      if (links && p.link >= 0) {
        links->push_back(TLinkRect{p.link, RECT{x + p.x, y, x + p.x + p.width, y + height}});
      }
    }
    y += height;
  }
  ::SelectObject(hDC, oldFont);
}

std::vector<CDuiString> CRenderEngine::ParseHtmlLinks(LPCTSTR pstrText) {
  std::vector<std::wstring> targets;
  // Without a manager no fonts or link colours are looked up, and the targets come out the same.
  ParseRuns(pstrText ? pstrText : L"", nullptr, nullptr, 0, -1, &targets);
  std::vector<CDuiString> out;
  for (auto& t : targets) out.emplace_back(t);
  return out;
}

CDuiString CRenderEngine::StripHtml(LPCTSTR pstrText) {
  std::vector<Run> runs = ParseRuns(pstrText ? pstrText : L"", nullptr, nullptr, 0, -1, nullptr);
  std::wstring out;
  for (const Run& r : runs) out += r.newLine ? L"\n" : r.text;
  return CDuiString(out);
}

}  // namespace DuiLib
