// The resource script linked into this executable: icon 130, tray menu 131, version 1.2.2.0;
// and kr::WndSetIcon.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utils/kr_wnd.h"
#include "zavora_resource.h"

namespace {

// Returns an empty string if the item has no text, since the buffer starts zeroed. Texts longer
// than 127 characters are cut.
std::wstring MenuText(HMENU menu, UINT pos) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, pos, text, 128, MF_BYPOSITION);
  return text;
}

TEST(Resources, IconIsResource130InEverySize) {
  for (int size : {16, 32, 48}) {
    // The icon is loaded without LR_SHARED, so the test owns it and destroys it in each round.
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(130), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info = {};
    // GetIconInfo creates new bitmaps for colour and mask. They do not go away with the icon, so
    // both are deleted separately.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm = {};
    GetObjectW(info.hbmColor, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  EXPECT_EQ(IDI_ZAVORA, 130);
}

TEST(Resources, TrayMenuIs131WithOnePopupHoldingExit) {
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(131));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  EXPECT_EQ(MenuText(menu, 0), L"Zavora\u5b57\u5e55\u7ffb\u8bd1");
  // The loaded resource is a menu bar, and its only entry opens the popup that holds the command.
  // The popup belongs to the bar, so DestroyMenu on the bar frees both.
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup), 1);
  EXPECT_EQ(GetMenuItemID(popup, 0), 32772u);
  EXPECT_EQ(MenuText(popup, 0), L"\u9000\u51fa");
  DestroyMenu(menu);
}

TEST(Resources, ProductVersionIs1220) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD handle = 0;
  // The version functions read from a file, hence the path of the running executable. The handle
  // argument is only set to zero by the call.
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The root block "\\" is the fixed version structure. The pointer leads into data, so that
  // buffer must stay alive and unchanged while fixed is used.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // MAKELONG takes the low word first, while the major number sits in the high word: MAKELONG(2,
  // 1) is 0x00010002, version 1.2, and MAKELONG(0, 2) is 0x00020000, the trailing 2.0.
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 2));
}

// The manifest is resource 1 of type RT_MANIFEST: administrator rights, the supported systems
// and system DPI awareness.
TEST(Resources, ManifestAsksForAdministratorAndSystemDpiAwareness) {
  // A null module means the executable of this process, and 24 is the numeric value of
  // RT_MANIFEST.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << GetLastError();
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  // Resource data has no terminating zero, so the length must come from SizeofResource.
  std::string text(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
  const char* parts[] = {
      R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // Windows 10 and 11
      R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",  // 8.1
      R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",  // 8
      R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // 7
      R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
  };
  // The parts are compared as plain text, so a change of attribute order, quotes or spacing in the
  // manifest fails here even if its meaning stays the same.
  for (const char* part : parts) EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(text.find("dpiAwareness"), std::string::npos) << "one awareness only";

  // The loader applied it: this process is DPI aware and runs elevated. (Wine 8 reports the
  // awareness level of a "true" manifest as per-monitor, so only awareness itself is checked.)
  EXPECT_TRUE(IsProcessDPIAware());
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  // A failed query is only an EXPECT, so the token is still closed. The zeroed structure then
  // fails the elevation check as well.
  EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
  CloseHandle(token);
  EXPECT_NE(elevation.TokenIsElevated, 0u);
}

TEST(KrWnd, WndSetIconGivesBigAndSmallIcon) {
  // Without WS_VISIBLE the window never appears. It belongs to this thread, so SendMessageW calls
  // its procedure directly and no message loop is needed.
  HWND wnd = CreateWindowExW(0, L"STATIC", L"icon test", WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(wnd, nullptr);
  // LoadIconW returns a shared icon, which must not be destroyed.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_ZAVORA));
  ASSERT_NE(icon, nullptr);
  kr::WndSetIcon(wnd, icon);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(wnd, WM_GETICON, ICON_BIG, 0)), icon);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(wnd, WM_GETICON, ICON_SMALL, 0)), icon);
  DestroyWindow(wnd);
}

TEST(KrWnd, WndSetIconWithoutWindowOnlyWarns) {
  // The capture must exist before the call, since it replaces the default logger. Comparing the
  // whole list also proves that nothing else was logged.
  test::LogCapture capture;
  kr::WndSetIcon(nullptr, LoadIconW(nullptr, IDI_APPLICATION));
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"warning|kr::WndSetIcon|wnd is invalid"});
}

}  // namespace
