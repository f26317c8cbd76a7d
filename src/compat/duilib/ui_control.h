#pragma once
// CControlUI: the base of every control. Position, fixed size, float, padding, visibility,
// background colour/image, border, user data, events and painting.

#include <windows.h>

#include "compat/duilib/ui_defs.h"
#include "compat/duilib/ui_string.h"

namespace DuiLib {

class CPaintManagerUI;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // Class name as in the skin: "Control", "Label", "Button", ...
  virtual LPCTSTR GetClass() const;
  // This object seen as the named class ("Control", "Button", "IContainer", ...), or null.
  virtual LPVOID GetInterface(LPCTSTR pstrName);
  virtual UINT GetControlFlags() const;

  CDuiString GetName() const { return m_sName; }
  void SetName(LPCTSTR pstrName) { m_sName = pstrName; }
  virtual CDuiString GetText() const;
  virtual void SetText(LPCTSTR pstrText);

  CPaintManagerUI* GetManager() const { return m_pManager; }
  virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
  CControlUI* GetParent() const { return m_pParent; }

  const RECT& GetPos() const { return m_rcItem; }
  // Moves the control (window client coordinates). A floating control keeps the new place
  // through later layouts: its fixed position and size follow.
  virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
  int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
  int GetX() const { return m_rcItem.left; }
  int GetY() const { return m_rcItem.top; }
  RECT GetPadding() const { return m_rcPadding; }
  void SetPadding(RECT rcPadding);
  SIZE GetFixedXY() const { return m_cXY; }
  void SetFixedXY(SIZE szXY);
  int GetFixedWidth() const { return m_cxyFixed.cx; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_cxyFixed.cy; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return m_cxyMin.cx; }
  void SetMinWidth(int cx);
  int GetMaxWidth() const { return m_cxyMax.cx; }
  void SetMaxWidth(int cx);
  int GetMinHeight() const { return m_cxyMin.cy; }
  void SetMinHeight(int cy);
  int GetMaxHeight() const { return m_cxyMax.cy; }
  void SetMaxHeight(int cy);
  // The size a layout should give this control; 0 in a dimension means "what is left".
  virtual SIZE EstimateSize(SIZE szAvailable);

  bool IsVisible() const { return m_bVisible; }
  virtual void SetVisible(bool bVisible = true);
  bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool bEnable = true);
  bool IsMouseEnabled() const { return m_bMouseEnabled; }
  void SetMouseEnabled(bool bEnable = true) { m_bMouseEnabled = bEnable; }
  bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
  void SetKeyboardEnabled(bool bEnable = true) { m_bKeyboardEnabled = bEnable; }
  bool IsFocused() const;
  virtual void SetFocus();
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool bFloat = true);

  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD dwBackColor);
  DWORD GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(DWORD dwBorderColor);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int nSize);
  // An image name or a description "file='…' source='…' dest='…' scale9='l,t,r,b' hole='true'".
  CDuiString GetBkImage() const { return m_sBkImage; }
  void SetBkImage(LPCTSTR pStrImage);

  CDuiString GetUserData() const { return m_sUserData; }
  void SetUserData(LPCTSTR pstrText) { m_sUserData = pstrText; }
  UINT_PTR GetTag() const { return m_pTag; }
  void SetTag(UINT_PTR pTag) { m_pTag = pTag; }

  void Invalidate();
  void NeedUpdate();
  void NeedParentUpdate();

  // Topmost visible control at the point within this subtree, or null.
  virtual CControlUI* FindControlAt(POINT pt);

  void Event(TEventUI& event) { DoEvent(event); }
  virtual void DoEvent(TEventUI& event);
  virtual bool Activate();

  virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
  // name="value" name2='value2' ...
  void ApplyAttributeList(LPCTSTR pstrList);
  virtual void DoInit();

  virtual void DoPaint(HDC hDC, const RECT& rcPaint);
  virtual void PaintBkColor(HDC hDC);
  virtual void PaintBkImage(HDC hDC);
  virtual void PaintStatusImage(HDC hDC);
  virtual void PaintText(HDC hDC);
  virtual void PaintBorder(HDC hDC);

 protected:
  bool DrawImage(HDC hDC, LPCTSTR pStrImage);

  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName;
  CDuiString m_sText;
  CDuiString m_sUserData;
  CDuiString m_sBkImage;
  UINT_PTR m_pTag = 0;
  RECT m_rcItem = {};
  RECT m_rcPaint = {};  // what the current paint covers, for image clipping
  RECT m_rcPadding = {};
  SIZE m_cXY = {};
  SIZE m_cxyFixed = {};
  SIZE m_cxyMin = {};
  SIZE m_cxyMax = {9999, 9999};
  bool m_bVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bKeyboardEnabled = true;
  bool m_bFloat = false;
  DWORD m_dwBackColor = 0;
  DWORD m_dwBorderColor = 0;
  int m_nBorderSize = 0;
};

}  // namespace DuiLib
