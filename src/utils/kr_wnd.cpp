/*
 * Sends WM_SETICON once per icon size; the window does not copy the icon, so the handle must stay
 * valid while in use.
 */
#include "utils/kr_wnd.h"

#include "utils/kr_log.h"

namespace kr {

void WndSetIcon(HWND wnd, HICON icon) {
  if (!wnd) {
    LOG_WARN("wnd is invalid");
    return;
  }
  LPARAM lp = reinterpret_cast<LPARAM>(icon);
  SendMessageW(wnd, WM_SETICON, ICON_BIG, lp);
  SendMessageW(wnd, WM_SETICON, ICON_SMALL, lp);
  SendMessageW(wnd, WM_SETICON, ICON_SMALL2, lp);
}

}  // namespace kr
