#pragma once
// CButtonUI sends "click" when pressed and released over it; COptionUI is a button that stays
// selected (a check box, or a radio button when it belongs to a group).

#include "compat/duilib/ui_label.h"

namespace DuiLib {

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

  bool Activate() override;
  void SetEnabled(bool bEnable = true) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

  void SetNormalImage(LPCTSTR s) { m_sNormalImage = s; Invalidate(); }
  void SetHotImage(LPCTSTR s) { m_sHotImage = s; Invalidate(); }
  void SetPushedImage(LPCTSTR s) { m_sPushedImage = s; Invalidate(); }
  void SetDisabledImage(LPCTSTR s) { m_sDisabledImage = s; Invalidate(); }
  void SetFocusedImage(LPCTSTR s) { m_sFocusedImage = s; Invalidate(); }
  bool IsHot() const { return (m_uButtonState & kHot) != 0; }
  bool IsPushed() const { return (m_uButtonState & kPushed) != 0; }

  void PaintBkColor(HDC hDC) override;
  void PaintStatusImage(HDC hDC) override;
  void PaintText(HDC hDC) override;

 protected:
  enum : UINT { kHot = 1, kPushed = 2, kCaptured = 4 };

  UINT m_uButtonState = 0;
  CDuiString m_sNormalImage, m_sHotImage, m_sPushedImage, m_sDisabledImage, m_sFocusedImage;
  DWORD m_dwHotBkColor = 0, m_dwPushedBkColor = 0, m_dwDisabledBkColor = 0;
  DWORD m_dwHotTextColor = 0, m_dwPushedTextColor = 0;
};

class COptionUI : public CButtonUI {
 public:
  COptionUI() = default;
  ~COptionUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

  CDuiString GetGroup() const { return m_sGroupName; }
  void SetGroup(LPCTSTR pStrGroupName);
  bool IsSelected() const { return m_bSelected; }
  // Selecting one option of a group clears the others. bTriggerEvent sends "selectchanged"
  // for each option whose state changes.
  void Selected(bool bSelected, bool bTriggerEvent = true);
  // A click selects a grouped option, or toggles one without a group, then sends "click".
  bool Activate() override;

  void DoInit() override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintBkColor(HDC hDC) override;
  void PaintStatusImage(HDC hDC) override;
  void PaintText(HDC hDC) override;

 private:
  bool m_bSelected = false;
  CDuiString m_sGroupName;
  CDuiString m_sSelectedImage, m_sSelectedHotImage;
  DWORD m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
};

}  // namespace DuiLib
