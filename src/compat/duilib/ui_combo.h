#pragma once
// CComboUI: a drop-down picker. Its items (CListLabelElementUI: text, user data, background
// image) are its children; a click opens a pop-up list window below it, and choosing an item
// sends "itemselect" with the new index in wParam and the old one in lParam.

#include "compat/duilib/ui_container.h"
#include "compat/duilib/ui_label.h"

namespace DuiLib {

class CComboUI;
class CComboWnd;

class CListLabelElementUI : public CLabelUI {
 public:
  CListLabelElementUI();

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

  CComboUI* GetOwner() const { return m_pOwner; }
  void SetOwner(CComboUI* pOwner) { m_pOwner = pOwner; }
  int GetIndex() const;
  bool IsSelected() const;
  bool IsHot() const { return m_bHot; }
  void SetHot(bool bHot) { m_bHot = bHot; }

  void PaintBkColor(HDC hDC) override;

 private:
  CComboUI* m_pOwner = nullptr;
  bool m_bHot = false;
};

class CComboUI : public CContainerUI {
 public:
  CComboUI();
  ~CComboUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

  bool AddAt(CControlUI* pControl, int iIndex) override;
  int GetCurSel() const { return m_iCurSel; }
  // bTriggerEvent sends "itemselect" (wParam new index, lParam old index) when the choice
  // changes; bTakeFocus moves the focus to the combo.
  bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
  // The chosen item's text, or the combo's own text when nothing is chosen.
  CDuiString GetText() const override;
  bool IsDropped() const { return m_pWindow != nullptr; }

  int GetItemHeight() const { return m_iItemHeight; }
  int GetDropHeight() const { return m_iDropHeight; }
  DWORD GetDropBkColor() const { return m_dwDropBkColor; }
  DWORD GetItemHotBkColor() const { return m_dwItemHotBkColor; }
  DWORD GetItemSelectedBkColor() const { return m_dwItemSelectedBkColor; }
  DWORD GetItemTextColor() const { return m_dwItemTextColor; }
  RECT GetItemTextPadding() const { return m_rcItemTextPadding; }
  int GetItemFont() const { return m_iItemFont; }

  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  CControlUI* FindControlAt(POINT pt) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void DoInit() override;

 private:
  friend class CComboWnd;
  void PaintStatusImage(HDC hDC) override;
  void PaintText(HDC hDC) override;

  CComboWnd* m_pWindow = nullptr;
  int m_iCurSel = -1;
  bool m_bHot = false;
  int m_iFont = -1;
  DWORD m_dwTextColor = 0;
  RECT m_rcTextPadding = {6, 0, 6, 0};
  CDuiString m_sNormalImage, m_sHotImage, m_sPushedImage, m_sDisabledImage;
  int m_iItemHeight = 26;
  int m_iDropHeight = 240;
  int m_iItemFont = -1;
  DWORD m_dwDropBkColor = 0xFFFFFFFF;
  DWORD m_dwItemHotBkColor = 0xFFE8F0FE;
  DWORD m_dwItemSelectedBkColor = 0xFFBAE4FF;
  DWORD m_dwItemTextColor = 0;
  RECT m_rcItemTextPadding = {6, 0, 6, 0};
  // The lengths above that the skin set (already scaled); DoInit scales the other defaults once.
  bool m_bTextPaddingSet = false, m_bItemHeightSet = false, m_bDropHeightSet = false,
       m_bItemTextPaddingSet = false, m_bDefaultsScaled = false;
};

}  // namespace DuiLib
