#pragma once
// Containers: CContainerUI stacks its children over its inset area; the vertical and horizontal
// layouts line them up; CChildLayoutUI holds the tree of another skin file. Floating children are
// placed at their fixed position relative to the container.

#include <vector>

#include "compat/duilib/ui_control.h"

namespace DuiLib {

class IContainerUI {
 public:
  virtual CControlUI* GetItemAt(int iIndex) const = 0;
  virtual int GetItemIndex(CControlUI* pControl) const = 0;
  virtual bool SetItemIndex(CControlUI* pControl, int iIndex) = 0;
  virtual int GetCount() const = 0;
  // The container takes ownership of added controls.
  virtual bool Add(CControlUI* pControl) = 0;
  virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
  // Removes and deletes the control.
  virtual bool Remove(CControlUI* pControl) = 0;
  virtual bool RemoveAt(int iIndex) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI() = default;
  ~CContainerUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl) override;
  bool RemoveAt(int iIndex) override;
  void RemoveAll() override;

  RECT GetInset() const { return m_rcInset; }
  void SetInset(RECT rcInset);
  int GetChildPadding() const { return m_iChildPadding; }
  void SetChildPadding(int iPadding);
  bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
  void SetMouseChildEnabled(bool bEnable = true) { m_bMouseChildEnabled = bEnable; }

  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetVisible(bool bVisible = true) override;
  CControlUI* FindControlAt(POINT pt) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;

 protected:
  // The area children are laid out in: the control's rectangle less the inset.
  RECT ContentRect() const;
  void SetFloatPos(CControlUI* pControl);
  virtual void LayoutChildren();
  // Lines the children up one after another, top to bottom or left to right; auto-sized ones
  // share what the fixed ones leave.
  void LayoutStacked(bool vertical);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset = {};
  int m_iChildPadding = 0;
  bool m_bMouseChildEnabled = true;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

 protected:
  void LayoutChildren() override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;

 protected:
  void LayoutChildren() override;
};

// xmlfile="…": the skin file whose tree becomes this container's child when it is initialised.
class CChildLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void DoInit() override;
  void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
  void SetChildLayoutXML(LPCTSTR pstrXml) { m_sXmlFile = pstrXml; }
  CDuiString GetChildLayoutXML() const { return m_sXmlFile; }

 private:
  CDuiString m_sXmlFile;
};

}  // namespace DuiLib
