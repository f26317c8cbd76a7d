#pragma once
// CEditUI: a one-line text box drawn by the toolkit itself. Typing arrives as WM_CHAR through
// the paint manager while the control has the focus; the system caret marks the insert point.

#include "compat/duilib/ui_label.h"

namespace DuiLib {

class CEditUI : public CLabelUI {
 public:
  CEditUI();

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;
  UINT GetControlFlags() const override;

  void SetText(LPCTSTR pstrText) override;
  void SetEnabled(bool bEnable = true) override;
  UINT GetMaxChar() const { return m_uMaxChar; }
  void SetMaxChar(UINT uMax) { m_uMaxChar = uMax; }
  bool IsReadOnly() const { return m_bReadOnly; }
  void SetReadOnly(bool bReadOnly) { m_bReadOnly = bReadOnly; }
  bool IsPasswordMode() const { return m_bPasswordMode; }
  void SetPasswordMode(bool bPasswordMode);
  void SetNumberOnly(bool bNumberOnly) { m_bNumberOnly = bNumberOnly; }
  bool IsNumberOnly() const { return m_bNumberOnly; }
  // Shown in grey while the box is empty and not focused.
  void SetPromptText(LPCTSTR pstrText);
  CDuiString GetPromptText() const { return m_sPromptText; }
  int GetCaretIndex() const { return m_nCaret; }

  void DoEvent(TEventUI& event) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void PaintText(HDC hDC) override;
  void DoInit() override;

 private:
  CDuiString DisplayText() const;
  int TextWidth(int count) const;  // pixels of the first count display characters
  int IndexAt(int x) const;
  void InsertText(const std::wstring& text);
  void OnChar(wchar_t ch);
  void OnKeyDown(WPARAM key);
  void UpdateCaret();
  void TextChanged();

  int m_nCaret = 0;
  int m_iScroll = 0;
  UINT m_uMaxChar = 255;
  bool m_bReadOnly = false;
  bool m_bPasswordMode = false;
  bool m_bNumberOnly = false;
  bool m_bCaretCreated = false;
  bool m_bTextPaddingSet = false;  // by the skin; else DoInit scales the default once
  bool m_bDefaultsScaled = false;
  wchar_t m_cPasswordChar = L'*';
  CDuiString m_sPromptText;
  DWORD m_dwPromptColor = 0xFFA0A0A0;
};

}  // namespace DuiLib
