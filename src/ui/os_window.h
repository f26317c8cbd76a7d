#pragma once
// Window features that depend on the running system, asked at run time so that the client still
// starts where they are missing: leaving a window out of screen captures, and telling whether a
// window is cloaked (shown on another virtual desktop, or hidden by the host that owns it).

#include <windows.h>

struct OsVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
};

// The system's own version (RtlGetVersion, which no compatibility shim or manifest changes);
// all 0 when it cannot be read.
OsVersion RunningOsVersion();

// SetWindowDisplayAffinity's WDA_EXCLUDEFROMCAPTURE exists from Windows 10 2004 (build 19041)
// on. Older systems take the same value as WDA_MONITOR, which turns the window into a black box
// in every capture, so it is only ever set where this holds.
bool ExcludeFromCaptureSupported(const OsVersion& version);

// Leaves the window out of screen captures where the system supports it; false where it does
// not (nothing was set) or the call failed.
bool ExcludeFromCapture(HWND wnd);

// DWMWA_CLOAKED of the window: false where dwmapi or the attribute is missing.
bool WindowCloaked(HWND wnd);
