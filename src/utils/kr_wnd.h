#pragma once

#include <windows.h>

namespace kr {

// Gives the window `icon` as its big, small and title-bar icon.
void WndSetIcon(HWND wnd, HICON icon);

}  // namespace kr
