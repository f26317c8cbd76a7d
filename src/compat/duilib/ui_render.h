#pragma once
// CRenderEngine: the GDI drawing the controls share. Colours are ARGB (alpha in the top byte);
// images are 32-bit premultiplied DIB sections when they carry alpha.

#include <windows.h>

#include <memory>
#include <vector>

#include "compat/duilib/ui_defs.h"
#include "compat/duilib/ui_string.h"

namespace DuiLib {

class CPaintManagerUI;

// One link laid out by DrawHtmlText: its index among the text's links and where it was drawn.
struct TLinkRect {
  int index;
  RECT rc;
};

// Parsed image description.
struct TDrawInfo {
  CDuiString sFile;
  RECT rcSource = {};  // part of the image; empty: all of it
  RECT rcDest = {};    // relative to the control; empty: the whole control
  RECT rcScale9 = {};  // nine-patch corners (left, top, right, bottom widths)
  bool bHole = false;  // leave the nine-patch centre undrawn
  BYTE uFade = 255;
};

class CRenderEngine {
 public:
  // Fills rc; an alpha below 255 blends over what is there.
  static void DrawColor(HDC hDC, const RECT& rc, DWORD color);
  static void DrawBorder(HDC hDC, const RECT& rc, int nSize, DWORD color);
  // Parses "name" or "file='name' source='l,t,r,b' dest='l,t,r,b' scale9='l,t,r,b' hole='true'
  // fade='0..255'" (corner= is accepted for scale9=). False on a malformed description.
  static bool ParseDrawInfo(LPCTSTR pStrImage, TDrawInfo* out);
  // Draws an image description into rcItem, clipped to rcPaint. False when the image is missing.
  static bool DrawImageString(HDC hDC, CPaintManagerUI* pManager, const RECT& rcItem,
                              const RECT& rcPaint, LPCTSTR pStrImage);
  static void DrawImage(HDC hDC, HBITMAP hBitmap, const RECT& rcDest, const RECT& rcPaint,
                        const RECT& rcBmpPart, const RECT& rcScale9, bool bAlpha, BYTE uFade = 255,
                        bool bHole = false);
  // Plain text with DrawText flags; DT_VCENTER also centres word-wrapped text.
  static void DrawText(HDC hDC, CPaintManagerUI* pManager, RECT& rc, LPCTSTR pstrText,
                       DWORD dwTextColor, int iFont, UINT uStyle);
  // Text with inline mark-up: {a url}…{/a}, {f face size}…{/f} or {f fontid}…{/f},
  // {c #AARRGGBB}…{/c}, {b}…{/b}, {n}. Honours DT_WORDBREAK (else one line), DT_CENTER,
  // DT_RIGHT, DT_VCENTER and DT_BOTTOM. Fills links with the drawn link rectangles.
  static void DrawHtmlText(HDC hDC, CPaintManagerUI* pManager, const RECT& rc, LPCTSTR pstrText,
                           DWORD dwTextColor, int iFont, UINT uStyle,
                           std::vector<TLinkRect>* links = nullptr, int iHoverLink = -1);
  // The targets of the text's links in order ({a url}: the url; {a}: the link's text).
  static std::vector<CDuiString> ParseHtmlLinks(LPCTSTR pstrText);
  // The text without mark-up.
  static CDuiString StripHtml(LPCTSTR pstrText);

  // Decodes an image file (PNG, BMP, JPEG, ... through WIC) into a 32-bit premultiplied DIB
  // section. bAlpha tells whether any pixel is not opaque. Null on failure.
  static std::unique_ptr<TImageInfo> LoadImage(LPCTSTR pStrPath);
  // A top-down 32-bit DIB section; pBits receives its pixels.
  static HBITMAP CreateARGB32Bitmap(HDC hDC, int cx, int cy, BYTE** pBits);
};

}  // namespace DuiLib
