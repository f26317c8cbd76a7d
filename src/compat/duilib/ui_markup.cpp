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

// Recognises a tag at text[pos] == '{'. Anything else is plain text.
Tag ReadTag(const std::wstring& text, size_t pos) {
  Tag tag;
  // The first closing brace ends the tag, so an argument can't contain one. An opening brace
  // without a partner stays text.
  size_t close = text.find(L'}', pos + 1);
  if (close == std::wstring::npos) return tag;
  std::wstring body = text.substr(pos + 1, close - pos - 1);
  // The name runs to the first space and is matched with its case. In "{a{b}" it is "a{b", which
  // is unknown, so the first brace and the "a" become text and "{b}" is then read as a tag of its
  // own.
  std::wstring name = body.substr(0, body.find(L' '));
  std::wstring arg = name.size() < body.size() ? body.substr(name.size() + 1) : L"";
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

// Needs each run's font selected into hDC while measuring, and puts the former one back after the
// run. A line feed in the text breaks the line even when wrap is false.
std::vector<Line> LayoutRuns(HDC hDC, const std::vector<Run>& runs, int maxWidth, bool wrap) {
  std::vector<Line> lines(1);
  auto metrics = [&](Line& line) {
    TEXTMETRICW tm = {};
    ::GetTextMetricsW(hDC, &tm);
    line.ascent = std::max<int>(line.ascent, tm.tmAscent);
    line.descent = std::max<int>(line.descent, tm.tmDescent);
    return static_cast<int>(tm.tmAscent);
  };
  for (const Run& run : runs) {
    HGDIOBJ old = ::SelectObject(hDC, run.font);
    if (run.newLine) {
      metrics(lines.back());
      lines.emplace_back();
      ::SelectObject(hDC, old);
      continue;
    }
    std::wstring rest = run.text;
    while (!rest.empty()) {
      size_t nl = rest.find(L'\n');
      std::wstring part = rest.substr(0, nl);
      // Fetched anew on each pass, because emplace_back below can move the lines in memory.
      Line* line = &lines.back();
      int ascent = metrics(*line);
      int fit = static_cast<int>(part.size());
      SIZE sz = {};
      if (wrap && !part.empty()) {
        // A line can already be wider than the box, so the remaining width is held at 0.
        int avail = std::max(0, maxWidth - line->width);
        ::GetTextExtentExPointW(hDC, part.c_str(), static_cast<int>(part.size()), avail, &fit,
                                nullptr, &sz);
        if (fit < static_cast<int>(part.size())) {
          // Prefers to break after a space. If 8 characters of "hello world" fit, the space at
          // index 5 is found, fit becomes 6, and "world" goes to the next line. Without a space
          // the word is cut at fit.
          size_t space = part.rfind(L' ', fit > 0 ? static_cast<size_t>(fit - 1) : 0);
          if (fit > 0 && space != std::wstring::npos && space > 0) {
            fit = static_cast<int>(space) + 1;
          } else if (fit == 0 && line->pieces.empty()) {
            fit = 1;  // a single character wider than the box still takes a line
          }
        }
      }
      std::wstring piece = part.substr(0, static_cast<size_t>(fit));
      if (!piece.empty()) {
        ::GetTextExtentPoint32W(hDC, piece.c_str(), static_cast<int>(piece.size()), &sz);
        line->pieces.push_back(Piece{piece, run.font, run.color, run.link, line->width,
                                     static_cast<int>(sz.cx), ascent});
        line->width += sz.cx;
      }
      // If nothing fits beside earlier pieces, fit is 0 and no text is consumed. The next line
      // starts empty, where at least one character is taken, so the loop still ends.
      bool brokeHere = fit < static_cast<int>(part.size());
      rest = brokeHere ? rest.substr(static_cast<size_t>(fit))
                       : (nl == std::wstring::npos ? L"" : rest.substr(nl + 1));
      if (brokeHere || nl != std::wstring::npos) {
        lines.emplace_back();
        // Drops a space that would indent the new line: when just "hello" of "hello world" fits,
        // the rest " world" becomes "world".
        if (brokeHere && !rest.empty() && rest.front() == L' ') rest.erase(rest.begin());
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
  // Cleared before the early return, so empty text leaves no rectangles from a previous draw.
  if (links) links->clear();
  if (!pManager || !pstrText || !*pstrText) return;
  std::vector<std::wstring> targets;
  std::vector<Run> runs = ParseRuns(pstrText, pManager, pManager->GetFont(iFont), dwTextColor,
                                    iHoverLink, &targets);
  bool wrap = (uStyle & DT_WORDBREAK) && !(uStyle & DT_SINGLELINE);
  std::vector<Line> lines = LayoutRuns(hDC, runs, rc.right - rc.left, wrap);
  int total = 0;
  for (const Line& l : lines) total += l.ascent + l.descent;
  int room = rc.bottom - rc.top;
  int y = rc.top;
  if (uStyle & DT_BOTTOM) {
    y = rc.bottom - total;
  } else if (uStyle & DT_VCENTER) {
    // A block taller than the room starts above rc and loses as much at the top as at the bottom:
    // room 20 and total 30 give an offset of -5.
    y = rc.top + (room - total) / 2;
  }
  ::SetBkMode(hDC, TRANSPARENT);
  // Keeps the font hDC came with. The loop selects piece fonts without saving them, and the last
  // call of the function restores this one.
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
    // Pieces share a baseline: with a line ascent of 16, a piece whose ascent is 11 is drawn 5
    // pixels lower.
    for (const Piece& p : line.pieces) {
      ::SelectObject(hDC, p.font);
      ::SetTextColor(hDC, ArgbToColorRef(p.color));
      ::ExtTextOutW(hDC, x + p.x, y + line.ascent - p.ascent, ETO_CLIPPED, &rc, p.text.c_str(),
                    static_cast<UINT>(p.text.size()), nullptr);
      if (links && p.link >= 0) {
        // The rectangle spans the full line height. A link split over lines or styles adds one per
        // piece, all with the same index.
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
