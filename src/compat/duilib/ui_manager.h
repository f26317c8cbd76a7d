#pragma once
// CPaintManagerUI: one per window. Owns the control tree built from the skin, paints it, turns
// window messages into control events and control events into notifications, and keeps the
// window's fonts, images, default colours, focus, capture and control timers.

#include <windows.h>

#include <map>
#include <memory>
#include <vector>

#include "compat/duilib/ui_defs.h"
#include "compat/duilib/ui_string.h"

namespace DuiLib {

class CControlUI;

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Application-wide.
  static HINSTANCE GetInstance();
  static void SetInstance(HINSTANCE hInst);
  static CDuiString GetInstancePath();  // folder of the module, with a trailing backslash
  static CDuiString GetResourcePath();  // with a trailing backslash
  static void SetResourcePath(LPCTSTR pStrPath);
  // Dispatches the thread's messages until the quit message.
  static void MessageLoop();

  void Init(HWND hWnd);
  HWND GetPaintWindow() const { return m_hWndPaint; }

  // Skins, fonts and image descriptions are in 96-DPI pixels; the manager scales them by its
  // DPI / 96 (the system DPI of the process unless SetDpi says otherwise). Positions, sizes and
  // mouse points of controls are device pixels. Set the DPI before the skin is built.
  static UINT GetSystemDpi();
  // The DPI managers take unless SetDpi says otherwise; 0 (the default) is the system DPI.
  static void SetDefaultDpi(UINT dpi);
  UINT GetDpi() const;
  void SetDpi(UINT dpi);
  int Scale(int value) const;
  SIZE Scale(SIZE value) const;
  RECT Scale(const RECT& value) const;

  // Takes ownership of the tree, initialises it and lays it out on the client area.
  bool AttachDialog(CControlUI* pControl);
  CControlUI* GetRoot() const { return m_pRoot; }
  // Binds a (sub)tree to this manager; called for controls added after the dialog was attached.
  bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
  // A control is going away: drop every reference to it.
  void ReapObjects(CControlUI* pControl);

  bool AddNotifier(INotifyUI* pControl);
  bool RemoveNotifier(INotifyUI* pControl);
  void SendNotify(TNotifyUI& msg);
  void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0);

  CControlUI* FindControl(LPCTSTR pstrName) const;  // null when absent
  CControlUI* FindControl(POINT pt) const;          // topmost visible control at a client point
  CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;

  // Handles what the toolkit needs of a window message; true when the message is consumed and
  // lRes is its result.
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // Window properties from the skin's Window element.
  RECT& GetSizeBox() { return m_rcSizeBox; }
  void SetSizeBox(const RECT& rc) { m_rcSizeBox = rc; }
  // Left and right are insets from the client edges; top and bottom are measured from the top.
  RECT& GetCaptionRect() { return m_rcCaption; }
  void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(int cx, int cy);
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy);
  SIZE GetMaxInfo() const { return m_szMaxWindow; }
  void SetMaxInfo(int cx, int cy);
  SIZE GetInitSize() const { return m_szInitWindowSize; }
  // Resizes the window now (the skin's size="w,h").
  void SetInitSize(int cx, int cy);

  // Fonts. Ids are the caller's; -1 is the default font. A shared font is seen by every manager.
  HFONT AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic,
                bool bShared = false);
  bool RemoveFont(int id);
  HFONT GetFont(int id);
  TFontInfo* GetFontInfo(int id);
  TFontInfo* GetFontInfo(HFONT hFont);
  void SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
  TFontInfo* GetDefaultFontInfo();
  // A font by face and size, created on first use and kept (inline text mark-up).
  HFONT GetFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);

  // Images by name. GetImageEx loads a file (relative to the resource path, or absolute) the
  // first time it is asked for. AddImage with a bitmap registers it without taking ownership.
  const TImageInfo* GetImage(LPCTSTR bitmap);
  const TImageInfo* GetImageEx(LPCTSTR bitmap);
  const TImageInfo* AddImage(LPCTSTR bitmap, bool bShared = false);
  const TImageInfo* AddImage(LPCTSTR bitmap, HBITMAP hBitmap, int iWidth, int iHeight, bool bAlpha,
                             bool bShared = false);
  bool RemoveImage(LPCTSTR bitmap, bool bShared = false);
  void RemoveAllImages();

  // Default colours (ARGB).
  DWORD GetDefaultFontColor() const { return m_dwDefaultFontColor; }
  void SetDefaultFontColor(DWORD c) { m_dwDefaultFontColor = c; }
  DWORD GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  void SetDefaultDisabledColor(DWORD c) { m_dwDefaultDisabledColor = c; }
  DWORD GetDefaultLinkFontColor() const { return m_dwDefaultLinkFontColor; }
  void SetDefaultLinkFontColor(DWORD c) { m_dwDefaultLinkFontColor = c; }
  DWORD GetDefaultLinkHoverFontColor() const { return m_dwDefaultLinkHoverFontColor; }
  void SetDefaultLinkHoverFontColor(DWORD c) { m_dwDefaultLinkHoverFontColor = c; }
  DWORD GetDefaultSelectedBkColor() const { return m_dwDefaultSelectedBkColor; }
  void SetDefaultSelectedBkColor(DWORD c) { m_dwDefaultSelectedBkColor = c; }

  // Attributes applied to every control of a class before its own (<Default name= value=>).
  void AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList);
  LPCTSTR GetDefaultAttributeList(LPCTSTR pStrControlName) const;

  CControlUI* GetFocus() const { return m_pFocus; }
  // Moves the focus, sending "killfocus" for the old and "setfocus" for the new control.
  void SetFocus(CControlUI* pControl);

  // Control timers: UIEVENT_TIMER with wParam = nTimerID.
  bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
  bool KillTimer(CControlUI* pControl, UINT nTimerID);
  void KillTimer(CControlUI* pControl);
  void RemoveAllTimers();

  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return m_bMouseCapture; }

  bool AddOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl);
  const std::vector<CControlUI*>* GetOptionGroup(LPCTSTR pStrGroupName) const;
  void RemoveOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl);

  // Layout is redone before the next paint; UpdateLayout does it now.
  void NeedUpdate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  void UpdateLayout();
  void Invalidate();
  void Invalidate(const RECT& rcItem);
  POINT GetMousePos() const { return m_ptLastMousePos; }

  // Paints the tree into any DC (WM_PRINTCLIENT, tests).
  void PaintTo(HDC hDC, const RECT& rcPaint);

 private:
  struct Timer {
    CControlUI* control;
    UINT localId;
    UINT_PTR winId;
  };
  using FontMap = std::map<int, std::unique_ptr<TFontInfo>>;
  using ImageMap = std::map<std::wstring, std::unique_ptr<TImageInfo>>;

  void OnPaint();
  void OnSize();
  bool OnMouseMove(POINT pt);
  bool OnButtonDown(POINT pt, WPARAM keys, int eventType);
  bool OnButtonUp(POINT pt, WPARAM keys);
  bool OnSetCursor(LPARAM lParam, LRESULT& lRes);
  bool OnKey(int eventType, WPARAM wParam, LPARAM lParam);
  bool OnTimer(WPARAM id);
  void SendEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam = 0, LPARAM lParam = 0,
                 wchar_t key = 0);
  void ApplyRoundCorner();
  static void ReleaseFont(TFontInfo* info);
  TFontInfo* MakeFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);

  HWND m_hWndPaint = nullptr;
  mutable UINT m_uDpi = 0;  // 0: the system DPI, read on first use
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  bool m_bMouseTracking = false;
  bool m_bMouseCapture = false;
  bool m_bUpdateNeeded = false;
  POINT m_ptLastMousePos = {-1, -1};

  RECT m_rcSizeBox = {};
  RECT m_rcCaption = {};
  SIZE m_szRoundCorner = {};
  SIZE m_szMinWindow = {};
  SIZE m_szMaxWindow = {};
  SIZE m_szInitWindowSize = {};

  DWORD m_dwDefaultFontColor = 0xFF000000;
  DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
  DWORD m_dwDefaultLinkFontColor = 0xFF0000FF;
  DWORD m_dwDefaultLinkHoverFontColor = 0xFFD3215F;
  DWORD m_dwDefaultSelectedBkColor = 0xFFBAE4FF;

  std::vector<INotifyUI*> m_notifiers;
  std::vector<Timer> m_timers;
  UINT_PTR m_nextTimerId = 0x2000;
  std::map<std::wstring, std::vector<CControlUI*>> m_optionGroups;
  std::map<std::wstring, std::wstring> m_defaultAttrs;

  FontMap m_fonts;
  std::unique_ptr<TFontInfo> m_defaultFont;
  std::map<std::wstring, std::unique_ptr<TFontInfo>> m_markupFonts;
  ImageMap m_images;

  // Off-screen buffer for WM_PAINT.
  HDC m_hDcOffscreen = nullptr;
  HBITMAP m_hbmpOffscreen = nullptr;
  HGDIOBJ m_hbmpOffscreenOld = nullptr;
  SIZE m_szOffscreen = {};

  static HINSTANCE s_hInstance;
  static CDuiString s_resourcePath;
  static UINT s_uDefaultDpi;
  static FontMap s_sharedFonts;
  static ImageMap s_sharedImages;
};

}  // namespace DuiLib
