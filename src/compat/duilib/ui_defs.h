#pragma once
// Shared records of the toolkit: control events, notifications, fonts, images, and the small
// parsers for skin attribute values.

#include <windows.h>

#include <utility>
#include <vector>

#include "compat/duilib/ui_string.h"

namespace DuiLib {

class CControlUI;

// Control event types (TEventUI::Type). The numbers are part of the toolkit's interface.
enum UIEventType {
  UIEVENT_KEYDOWN = 2,
  UIEVENT_KEYUP = 3,
  UIEVENT_CHAR = 4,
  UIEVENT_MOUSEMOVE = 9,
  UIEVENT_MOUSELEAVE = 10,
  UIEVENT_MOUSEENTER = 11,
  UIEVENT_BUTTONDOWN = 13,
  UIEVENT_BUTTONUP = 14,
  UIEVENT_RBUTTONDOWN = 15,
  UIEVENT_DBLCLICK = 16,
  UIEVENT_SCROLLWHEEL = 18,
  UIEVENT_KILLFOCUS = 20,
  UIEVENT_SETFOCUS = 21,
  UIEVENT_SETCURSOR = 23,
  UIEVENT_TIMER = 24,
};

// CControlUI::GetControlFlags bits.
enum UIControlFlag {
  UIFLAG_TABSTOP = 1,
  UIFLAG_SETCURSOR = 2,
};

// Notification types sent to INotifyUI::Notify.
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_LINK L"link"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_DROPDOWN L"dropdown"

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse = {0, 0};  // client coordinates of the window
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse = {0, 0};
  WPARAM wParam = 0;  // "link": link index; "itemselect": new item index
  LPARAM lParam = 0;  // "itemselect": previous item index
};

class INotifyUI {
 public:
  virtual void Notify(TNotifyUI& msg) = 0;
};

typedef struct tagTFontInfo {
  HFONT hFont = nullptr;
  CDuiString sFontName;
  int iSize = 0;  // character height in 96-DPI pixels, as asked for (hFont and tm are scaled)
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
  TEXTMETRICW tm = {};
} TFontInfo;

// A part of an image resampled to another size, kept for the next paint.
struct TScaledPatch {
  RECT rcSource;
  SIZE szDest;
  HBITMAP hBitmap;
};

typedef struct tagTImageInfo {
  HBITMAP hBitmap = nullptr;
  int nX = 0;
  int nY = 0;
  bool bAlpha = false;  // premultiplied alpha in the bitmap's top byte
  bool bOwned = false;  // the paint manager deletes the bitmap (images it loaded from files)
  // Smooth copies of parts drawn at another size (images loaded from files only: their pixels
  // never change). Deleted with the image.
  mutable std::vector<TScaledPatch> scaled;
} TImageInfo;

// Attribute value parsers. Each returns false (and leaves the output alone) on malformed input.
bool ParseRect(const wchar_t* value, RECT* out);     // "l,t,r,b"
bool ParseSize(const wchar_t* value, SIZE* out);     // "cx,cy"
bool ParseColor(const wchar_t* value, DWORD* out);   // "#AARRGGBB", "#RRGGBB" (opaque), "0xAARRGGBB"
bool ParseBool(const wchar_t* value);                // "true" / "1"
bool ParseInt(const wchar_t* value, int* out);
// name="value" name2='value2' ... into pairs, in order. False on a malformed list.
bool ParseAttributeList(const wchar_t* list, std::vector<std::pair<CDuiString, CDuiString>>* out);

// ARGB (alpha in the top byte) to a GDI COLORREF.
inline COLORREF ArgbToColorRef(DWORD argb) {
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// Signed client coordinates of a mouse message.
inline POINT PointFromLParam(LPARAM lParam) {
  return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

}  // namespace DuiLib
