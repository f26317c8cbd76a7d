/*
 * Keeps an ordered list of child controls that the container owns, and places, paints and
 * hit-tests them. List order is both stacking and painting order, and hit testing walks it
 * backwards. A new position flows down the tree: SetPos calls the virtual LayoutChildren, which
 * calls SetPos on the visible children. The vertical and horizontal layouts differ only in the
 * axis they hand to LayoutStacked, while the child layout fills itself from an XML file in DoInit.
 * Changes to the list or the spacing call NeedUpdate instead of laying out directly.
 */
#include "compat/duilib/ui_container.h"

#include <algorithm>

#include "compat/duilib/ui_builder.h"
#include "compat/duilib/ui_manager.h"

namespace DuiLib {

namespace {

// The lower bound wins when the two conflict: v 50 with lo 80 and hi 60 gives 80.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// One stacking direction: "main" runs along the stack, "cross" across it.
struct StackAxis {
  bool vertical;

  int Main(SIZE s) const { return vertical ? s.cy : s.cx; }
  int Cross(SIZE s) const { return vertical ? s.cx : s.cy; }
  int MainBefore(const RECT& r) const { return vertical ? r.top : r.left; }
  int MainAfter(const RECT& r) const { return vertical ? r.bottom : r.right; }
  int CrossBefore(const RECT& r) const { return vertical ? r.left : r.top; }
  int CrossAfter(const RECT& r) const { return vertical ? r.right : r.bottom; }
  int ClampMain(const CControlUI* c, int v) const {
    return vertical ? Clamp(v, c->GetMinHeight(), c->GetMaxHeight())
                    : Clamp(v, c->GetMinWidth(), c->GetMaxWidth());
  }
  int ClampCross(const CControlUI* c, int v) const {
    return vertical ? Clamp(v, c->GetMinWidth(), c->GetMaxWidth())
                    : Clamp(v, c->GetMinHeight(), c->GetMaxHeight());
  }
  RECT Place(int mainPos, int crossPos, int mainLen, int crossLen) const {
    return vertical ? RECT{crossPos, mainPos, crossPos + crossLen, mainPos + mainLen}
                    : RECT{mainPos, crossPos, mainPos + mainLen, crossPos + crossLen};
  }
};

}  // namespace

// The list is emptied before the children are deleted, so code running in their destructors can't
// reach deleted siblings through this container.
CContainerUI::~CContainerUI() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  for (CControlUI* c : items) delete c;
}

LPCTSTR CContainerUI::GetClass() const { return L"Container"; }

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"IContainer") == 0) return static_cast<IContainerUI*>(this);
  if (pstrName && wcscmp(pstrName, L"Container") == 0) return static_cast<CContainerUI*>(this);
  return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
  if (iIndex < 0 || iIndex >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[static_cast<size_t>(iIndex)];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
  auto it = std::find(m_items.begin(), m_items.end(), pControl);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// iIndex is the final position, counted after the control is taken out: moving A to 2 in A, B, C,
// D gives B, C, A, D.
bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  int from = GetItemIndex(pControl);
  if (from < 0 || iIndex < 0 || iIndex >= GetCount()) return false;
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + iIndex, pControl);
  NeedUpdate();
  return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

// On success the container owns the control and will delete it; on false the caller still owns it.
// The same control must not be added twice, as it would be deleted twice.
bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!pControl || iIndex < 0 || iIndex > GetCount()) return false;
  m_items.insert(m_items.begin() + iIndex, pControl);
  if (m_pManager) {
    m_pManager->InitControls(pControl, this);
  } else {
    // Sets only the parent for now; SetManager hands the manager down once this container gets
    // one.
    pControl->SetManager(nullptr, this, false);
  }
  NeedUpdate();
  return true;
}

// An unknown control gives index -1, which RemoveAt refuses, so nothing is deleted.
bool CContainerUI::Remove(CControlUI* pControl) { return RemoveAt(GetItemIndex(pControl)); }

bool CContainerUI::RemoveAt(int iIndex) {
  CControlUI* c = GetItemAt(iIndex);
  if (!c) return false;
  m_items.erase(m_items.begin() + iIndex);
  delete c;
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  for (CControlUI* c : items) delete c;
  NeedUpdate();
}

void CContainerUI::SetInset(RECT rcInset) {
  m_rcInset = rcInset;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int iPadding) {
  m_iChildPadding = iPadding;
  NeedUpdate();
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  for (CControlUI* c : m_items) c->SetManager(pManager, this, bInit);
  CControlUI::SetManager(pManager, pParent, bInit);
}

void CContainerUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  // Hiding a container drops the focus of a control inside it.
  if (!bVisible && m_pManager) {
    // Walking up from the focused control finds it at any depth below this container.
    for (CControlUI* f = m_pManager->GetFocus(); f; f = f->GetParent()) {
      if (f == this) {
        m_pManager->SetFocus(nullptr);
        break;
      }
    }
  }
  CControlUI::SetVisible(bVisible);
}

RECT CContainerUI::ContentRect() const {
  RECT rc = m_rcItem;
  rc.left += m_rcInset.left;
  rc.top += m_rcInset.top;
  rc.right -= m_rcInset.right;
  rc.bottom -= m_rcInset.bottom;
  // Oversized insets give an empty rectangle, not an inverted one: from 0 to 10 with insets of 8
  // on both sides, left and right both end at 8.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // Comes first because the layout reads m_rcItem.
  CControlUI::SetPos(rc, bNeedInvalidate);
  LayoutChildren();
}

void CContainerUI::SetFloatPos(CControlUI* pControl) {
  // Floating children are placed from the container's own corner; a zero size means the rest
  // of the container.
  SIZE xy = pControl->GetFixedXY();
  int w = pControl->GetFixedWidth();
  int h = pControl->GetFixedHeight();
  RECT rc;
  rc.left = m_rcItem.left + xy.cx;
  rc.top = m_rcItem.top + xy.cy;
  // The inset doesn't count here: in a container from 100 to 300, x 20 with width 0 spans 120 to
  // 300.
  rc.right = w > 0 ? rc.left + w : m_rcItem.right;
  rc.bottom = h > 0 ? rc.top + h : m_rcItem.bottom;
  pControl->SetPos(rc, false);
}

// Children may overlap: each starts from the same content area less its own padding, and an
// estimated size above 0 replaces the filled length. Hidden children keep their old rectangle.
void CContainerUI::LayoutChildren() {
  RECT area = ContentRect();
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    RECT rc = {area.left + pad.left, area.top + pad.top, area.right - pad.right,
               area.bottom - pad.bottom};
    SIZE sz = c->EstimateSize(SIZE{rc.right - rc.left, rc.bottom - rc.top});
    if (sz.cx > 0) rc.right = rc.left + sz.cx;
    if (sz.cy > 0) rc.bottom = rc.top + sz.cy;
    c->SetPos(rc, false);
  }
}

CControlUI* CContainerUI::FindControlAt(POINT pt) {
  if (!m_bVisible || !::PtInRect(&m_rcItem, pt)) return nullptr;
  if (m_bMouseChildEnabled) {
    // Later children paint over earlier ones, so they are hit first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
      if (CControlUI* hit = (*it)->FindControlAt(pt)) return hit;
    }
  }
  // Null lets a parent's search go on to a sibling underneath.
  return m_bMouseEnabled ? this : nullptr;
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  RECT clip;
  if (!::IntersectRect(&clip, &rcPaint, &m_rcItem)) return;
  // Saved so that the clip region set here is undone before a sibling is painted.
  int saved = ::SaveDC(hDC);
  ::IntersectClipRect(hDC, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom);
  CControlUI::DoPaint(hDC, rcPaint);
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    RECT tmp;
    if (::IntersectRect(&tmp, &clip, &c->GetPos())) c->DoPaint(hDC, clip);
  }
  ::RestoreDC(hDC, saved);
}

void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  CDuiString name(pstrName);
  RECT rc;
  int n;
  if (name == L"inset") {
    if (ParseRect(pstrValue, &rc)) SetInset(rc);
  } else if (name == L"childpadding") {
    if (ParseInt(pstrValue, &n)) SetChildPadding(n);
  } else if (name == L"mousechild") {
    SetMouseChildEnabled(ParseBool(pstrValue));
  } else {
    CControlUI::SetAttribute(pstrName, pstrValue);
  }
}

// Stacks the visible, non-floating children in two passes. With 300 pixels, a gap of 10, one child
// of 40 and two without a size, the first pass counts 40 + 20 = 60 as taken, so those two get 120
// each. EstimateSize must answer the same in both passes, or the count of auto children would no
// longer match.
void CContainerUI::LayoutStacked(bool vertical) {
  const StackAxis ax{vertical};
  RECT area = ContentRect();
  int width = area.right - area.left;
  int height = area.bottom - area.top;
  SIZE avail{width, height};
  int mainSpace = ax.Main(avail);
  int crossSpace = ax.Cross(avail);
  // First pass: what the fixed children take, and how many share the rest.
  int fixed = 0, autoCount = 0, count = 0;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    RECT pad = c->GetPadding();
    SIZE sz = c->EstimateSize(avail);
    fixed += ax.MainBefore(pad) + ax.MainAfter(pad);
    if (ax.Main(sz) > 0) {
      fixed += ax.ClampMain(c, ax.Main(sz));
    } else {
      ++autoCount;
    }
    ++count;
  }
  if (count > 1) fixed += m_iChildPadding * (count - 1);
  // When fixed children overfill the space, auto children get 0 or their minimum, and the stack
  // runs past the end, where DoPaint clips it.
  int rest = std::max(0, mainSpace - fixed);
  // Rounded down: 100 pixels for three auto children make a share of 33, and the last one gets 34.
  int share = autoCount > 0 ? rest / autoCount : 0;
  int pos = ax.MainBefore(area);
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    SIZE sz = c->EstimateSize(avail);
    int len;
    if (ax.Main(sz) > 0) {
      len = ax.ClampMain(c, ax.Main(sz));
    } else {
      // The last auto child also takes what the integer division left over.
      len = --autoCount == 0 ? rest : share;
      // Subtracts the length before clamping, so space cut off by a maximum isn't passed on: a
      // share of 120 with a maximum of 80 leaves 40 unused.
      rest -= len;
      len = ax.ClampMain(c, len);
    }
    // A child without a cross size fills the space less its padding; a sized one may be wider than
    // the container.
    int across = ax.Cross(sz) > 0
                     ? ax.ClampCross(c, ax.Cross(sz))
                     : std::max<int>(0, crossSpace - ax.CrossBefore(pad) - ax.CrossAfter(pad));
    pos += ax.MainBefore(pad);
    int crossPos = ax.CrossBefore(area) + ax.CrossBefore(pad);
    c->SetPos(ax.Place(pos, crossPos, len, across), false);
    // This also adds a gap after the last child, which has no effect because pos isn't read again.
    pos += len + ax.MainAfter(pad) + m_iChildPadding;
  }
}

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayout"; }

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"VerticalLayout") == 0) return this;
  return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::LayoutChildren() { LayoutStacked(true); }

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayout"; }

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"HorizontalLayout") == 0) return this;
  return CContainerUI::GetInterface(pstrName);
}

void CHorizontalLayoutUI::LayoutChildren() { LayoutStacked(false); }

LPCTSTR CChildLayoutUI::GetClass() const { return L"ChildLayout"; }

LPVOID CChildLayoutUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && wcscmp(pstrName, L"ChildLayout") == 0) return this;
  return CContainerUI::GetInterface(pstrName);
}

// Builds only into an empty container, so a second call doesn't add the tree again once it has
// children.
void CChildLayoutUI::DoInit() {
  if (m_sXmlFile.IsEmpty() || GetCount() > 0 || !m_pManager) return;
  CDialogBuilder builder;
  // The builder adds the built tree to this container.
  builder.Create(m_sXmlFile, nullptr, nullptr, m_pManager, this);
}

// pstrName must not be null, since wcscmp reads it directly.
void CChildLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
  if (wcscmp(pstrName, L"xmlfile") == 0) {
    SetChildLayoutXML(pstrValue);
  } else {
    CContainerUI::SetAttribute(pstrName, pstrValue);
  }
}

}  // namespace DuiLib
