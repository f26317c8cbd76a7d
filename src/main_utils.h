#pragma once
// The window and account steps of start-up and shut-down, called by wWinMain.

#include <windows.h>

// COM, the toolkit's resource folder and the three long-lived windows: the main window (shown),
// the sign-in window and the result window (hidden; it starts the translation worker). False
// when a step failed; the windows made so far are closed again.
bool InitDUI(HINSTANCE instance);
// Closes the windows (stopping the translation worker) and balances InitDUI's COM
// initialisation; a second call finds nothing left to do.
void UninitDUI();
// Starts the account service, registers the sign-in and main windows as listeners (in that
// order) and queues the sign-in with the stored token. Always true.
bool InitUserManager();
