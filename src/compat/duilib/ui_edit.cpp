/*
 * Edits one line of text at an insert index, m_nCaret, and keeps the system caret and a horizontal
 * scroll offset in step with it. DoEvent routes focus, mouse and key events here. Typing and
 * pasting pass through InsertText, and changes made that way or by deleting end in TextChanged,
 * which moves the caret, repaints and notifies. m_nCaret must stay between 0 and the text length,
 * because the string edits and the width measurements index with it.
 */
#include "compat/duilib/ui_edit.h"

#include <algorithm>
#include <cwctype>

#include "compat/duilib/ui_manager.h"

namespace DuiLib {

namespace {

const int kCaretWidth = 1;

// The clipboard's text, empty when there is none.
std::wstring ClipboardText(HWND owner) {
  // The clipboard owns the handle, so the text is copied out while it is locked and the handle is
  // never freed here.
  std::wstring out;
  if (!::OpenClipboard(owner)) return out;
  if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
      out = p;
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

}  // namespace

CEditUI::CEditUI() {
  m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
  m_rcTextPadding = RECT{4, 0, 4, 0};
}

LPCTSTR CEditUI::GetClass() const { return L"Edit"; }

LPVOID CEditUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"Edit") == 0) return this;
  return CLabelUI::GetInterface(pstrName);
}

UINT CEditUI::GetControlFlags() const { return m_bEnabled ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

// The length limit and digit filter live in InsertText, so text set here bypasses both.
void CEditUI::SetText(LPCTSTR pstrText) {
  CLabelUI::SetText(pstrText);
  m_nCaret = m_sText.GetLength();
  if (IsFocused()) UpdateCaret();
}

void CEditUI::SetEnabled(bool bEnable) {
  CLabelUI::SetEnabled(bEnable);
  // Losing the focus makes the manager send UIEVENT_KILLFOCUS, which destroys the caret of a box
  // that can no longer be typed in.
  if (!bEnable && IsFocused() && m_pManager) m_pManager->SetFocus(nullptr);
}

void CEditUI::SetPasswordMode(bool bPasswordMode) {
  m_bPasswordMode = bPasswordMode;
  Invalidate();
}

void CEditUI::SetPromptText(LPCTSTR pstrText) {
  m_sPromptText = pstrText;
  Invalidate();
}

// One mask character stands for each wchar_t, so a caret index means the same position in the real
// and the displayed text.
CDuiString CEditUI::DisplayText() const {
  if (!m_bPasswordMode) return m_sText;
  return CDuiString(std::wstring(static_cast<size_t>(m_sText.GetLength()), m_cPasswordChar));
}

int CEditUI::TextWidth(int count) const {
  if (!m_pManager || count <= 0) return 0;
  HWND hwnd = m_pManager->GetPaintWindow();
  HDC dc = ::GetDC(hwnd);
  HGDIOBJ old = ::SelectObject(dc, m_pManager->GetFont(m_iFont));
  SIZE sz = {};
  CDuiString text = DisplayText();
  ::GetTextExtentPoint32W(dc, text, std::min(count, text.GetLength()), &sz);
  ::SelectObject(dc, old);
  ::ReleaseDC(hwnd, dc);
  return sz.cx;
}

// Picks the gap between characters nearest to x by comparing with each character's midpoint. With
// prefix widths 10 and 20, offset 4 gives index 0, offset 5 gives 1 and offset 15 gives 2.
int CEditUI::IndexAt(int x) const {
  int offset = x - (m_rcItem.left + m_rcTextPadding.left) + m_iScroll;
  int n = m_sText.GetLength();
  int prev = 0;
  for (int i = 1; i <= n; ++i) {
    int w = TextWidth(i);
    if (offset < (prev + w) / 2) return i - 1;
    prev = w;
  }
  return n;
}

void CEditUI::UpdateCaret() {
  if (!m_pManager) return;
  HWND hwnd = m_pManager->GetPaintWindow();
  TFontInfo* font = m_pManager->GetFontInfo(m_iFont);
  int height = font ? font->tm.tmHeight : 16;
  int inner = (m_rcItem.right - m_rcTextPadding.right) - (m_rcItem.left + m_rcTextPadding.left);
  // With inner 100 and caretX 130, an unscrolled box scrolls to 31, leaving the caret at 99, its
  // last visible column.
  int caretX = TextWidth(m_nCaret);
  // Scroll so that the caret stays inside the box.
  if (caretX - m_iScroll > inner - kCaretWidth) m_iScroll = caretX - inner + kCaretWidth;
  // Runs second so that the left edge wins in a box too narrow for the caret.
  if (caretX - m_iScroll < 0) m_iScroll = caretX;
  if (m_iScroll < 0) m_iScroll = 0;
  // One caret is made per focus period and then just moved; the flag is cleared when the focus
  // goes.
  if (!m_bCaretCreated) {
    m_bCaretCreated = ::CreateCaret(hwnd, nullptr, kCaretWidth, height) != FALSE;
    if (m_bCaretCreated) ::ShowCaret(hwnd);
  }
  int top = m_rcItem.top + m_rcTextPadding.top;
  int bottom = m_rcItem.bottom - m_rcTextPadding.bottom;
  ::SetCaretPos(m_rcItem.left + m_rcTextPadding.left + caretX - m_iScroll, top + (bottom - top - height) / 2);
  Invalidate();
}

// Callers set m_sText and m_nCaret first, since the caret position is measured from both. The
// notification goes last, so handlers see the finished state.
void CEditUI::TextChanged() {
  UpdateCaret();
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

// Control characters are dropped, so pasted line breaks vanish and "ab\r\ncd" goes in as "abcd".
// What exceeds the limit is cut off: with 253 of 255 characters used, a paste of five inserts two.
void CEditUI::InsertText(const std::wstring& text) {
  std::wstring accepted;
  for (wchar_t ch : text) {
    if (ch < 0x20) continue;
    if (m_bNumberOnly && !iswdigit(ch)) continue;
    accepted += ch;
  }
  // Compared before subtracting because SetText can leave more text than the limit, and the
  // unsigned difference would wrap to a huge value.
  size_t room = m_uMaxChar > static_cast<UINT>(m_sText.GetLength()) ? m_uMaxChar - m_sText.GetLength() : 0;
  if (accepted.size() > room) accepted.resize(room);
  if (accepted.empty()) return;
  std::wstring s = m_sText.str();
  s.insert(static_cast<size_t>(m_nCaret), accepted);
  m_sText = s.c_str();
  m_nCaret += static_cast<int>(accepted.size());
  TextChanged();
}

void CEditUI::OnChar(wchar_t ch) {
  if (!m_bEnabled || m_bReadOnly) return;
  if (ch == L'\b') {
    if (m_nCaret == 0) return;
    std::wstring s = m_sText.str();
    s.erase(static_cast<size_t>(m_nCaret - 1), 1);
    m_sText = s.c_str();
    --m_nCaret;
    TextChanged();
  } else if (ch == 0x16) {  // Ctrl+V
    InsertText(ClipboardText(m_pManager ? m_pManager->GetPaintWindow() : nullptr));
  } else if (ch >= 0x20) {
    InsertText(std::wstring(1, ch));
  }
}

// Moving the caret also works in a read-only box. Delete returns early because TextChanged already
// updates the caret.
void CEditUI::OnKeyDown(WPARAM key) {
  int n = m_sText.GetLength();
  switch (key) {
    case VK_LEFT:
      if (m_nCaret > 0) --m_nCaret;
      break;
    case VK_RIGHT:
      if (m_nCaret < n) ++m_nCaret;
      break;
    case VK_HOME:
      m_nCaret = 0;
      break;
    case VK_END:
      m_nCaret = n;
      break;
    case VK_DELETE:
      if (m_bEnabled && !m_bReadOnly && m_nCaret < n) {
        std::wstring s = m_sText.str();
        s.erase(static_cast<size_t>(m_nCaret), 1);
        m_sText = s.c_str();
        TextChanged();
      }
      return;
    default:
      return;
  }
  UpdateCaret();
}

void CEditUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, IDC_IBEAM));
      return;
    case UIEVENT_SETFOCUS:
      UpdateCaret();
      return;
    case UIEVENT_KILLFOCUS:
      if (m_bCaretCreated) {
        ::DestroyCaret();
        m_bCaretCreated = false;
      }
      // The unfocused box shows its text from the start; m_nCaret is kept for the next focus.
      m_iScroll = 0;
      Invalidate();
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (m_bEnabled) {
        m_nCaret = IndexAt(event.ptMouse.x);
        UpdateCaret();
      }
      return;
    case UIEVENT_CHAR:
      OnChar(event.chKey);
      return;
    case UIEVENT_KEYDOWN:
      OnKeyDown(event.wParam);
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

void CEditUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CLabelUI::SetPos(rc, bNeedInvalidate);
  if (IsFocused()) UpdateCaret();
}

void CEditUI::DoInit() {
  CLabelUI::DoInit();
  if (m_bDefaultsScaled || !m_pManager) return;
  m_bDefaultsScaled = true;
  // The default padding is in 96-DPI pixels, so 4 becomes 6 at 144 DPI. The flag above prevents
  // scaling it twice.
  if (!m_bTextPaddingSet) SetTextPadding(m_pManager->Scale(GetTextPadding()));
}

void CEditUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  if (wcscmp(pstrName, L"textpadding") == 0) m_bTextPaddingSet = true;
  CDuiString name(pstrName);
  int n;
  DWORD color;
  if (name == L"maxchar") {
    // A negative number would turn into a huge limit when cast to UINT.
    if (ParseInt(pstrValue, &n) && n >= 0) SetMaxChar(static_cast<UINT>(n));
  } else if (name == L"readonly") {
    SetReadOnly(ParseBool(pstrValue));
  } else if (name == L"password") {
    SetPasswordMode(ParseBool(pstrValue));
  } else if (name == L"numberonly") {
    SetNumberOnly(ParseBool(pstrValue));
  } else if (name == L"prompttext") {
    SetPromptText(pstrValue);
  } else if (name == L"prompttextcolor") {
    if (ParseColor(pstrValue, &color)) m_dwPromptColor = color;
  } else {
    CLabelUI::SetAttribute(pstrName, pstrValue);
  }
}

void CEditUI::PaintText(HDC hDC) {
  RECT rc = TextRect();
  int saved = ::SaveDC(hDC);
  ::IntersectClipRect(hDC, rc.left, rc.top, rc.right, rc.bottom);
  if (m_sText.IsEmpty()) {
    if (!IsFocused() && !m_sPromptText.IsEmpty()) {
      CRenderEngine::DrawText(hDC, m_pManager, rc, m_sPromptText, m_dwPromptColor, m_iFont, m_uTextStyle);
    }
  } else {
    rc.left -= m_iScroll;
    // The rectangle is widened to the whole text so that drawing is limited by the clip region
    // alone. Centre and right alignment are masked out below because the caret arithmetic assumes
    // text starting at the left edge.
    rc.right = std::max(rc.right, rc.left + TextWidth(m_sText.GetLength()) + 1);
    CRenderEngine::DrawText(hDC, m_pManager, rc, DisplayText(), EffectiveTextColor(), m_iFont,
                            (m_uTextStyle | DT_SINGLELINE) & ~(DT_CENTER | DT_RIGHT));
  }
  ::RestoreDC(hDC, saved);
}

}  // namespace DuiLib
