#pragma once
// CLabelUI draws one text with a font, colour, alignment and padding. CTextUI adds the inline
// mark-up ({a}, {f}, {c}, {b}, {n}) with clickable links and wraps by default.

#include <vector>

#include "compat/duilib/ui_control.h"
#include "compat/duilib/ui_render.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  CLabelUI() = default;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

  // DT_ flags; the default is DT_VCENTER | DT_SINGLELINE (left aligned).
  UINT GetTextStyle() const { return m_uTextStyle; }
  void SetTextStyle(UINT uStyle);
  // Font id of the paint manager; -1 is its default font.
  int GetFont() const { return m_iFont; }
  void SetFont(int index);
  // ARGB; 0 means the paint manager's default colour.
  DWORD GetTextColor() const { return m_dwTextColor; }
  void SetTextColor(DWORD dwTextColor);
  DWORD GetDisabledTextColor() const { return m_dwDisabledTextColor; }
  void SetDisabledTextColor(DWORD dwTextColor);
  RECT GetTextPadding() const { return m_rcTextPadding; }
  void SetTextPadding(RECT rc);

  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintText(HDC hDC) override;

 protected:
  DWORD EffectiveTextColor(DWORD stateColor = 0) const;
  RECT TextRect() const;

  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  int m_iFont = -1;
  DWORD m_dwTextColor = 0;
  DWORD m_dwDisabledTextColor = 0;
  RECT m_rcTextPadding = {};
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;
  UINT GetControlFlags() const override;

  void SetText(LPCTSTR pstrText) override;
  // Target of link iIndex ("link" notifications carry it in wParam); null when out of range.
  CDuiString* GetLinkContent(int iIndex);
  int GetLinkCount() const { return static_cast<int>(m_links.size()); }
  // Where the last paint drew the links (client coordinates).
  const std::vector<TLinkRect>& GetLinkRects() const { return m_linkRects; }

  void DoEvent(TEventUI& event) override;
  void PaintText(HDC hDC) override;

 private:
  int LinkAt(POINT pt) const;

  std::vector<CDuiString> m_links;
  std::vector<TLinkRect> m_linkRects;
  int m_iHoverLink = -1;
  int m_iPressedLink = -1;
};

}  // namespace DuiLib
