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

std::wstring MenuText(HMENU menu, UINT pos) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, pos, text, 128, MF_BYPOSITION);
  return text;
}

TEST(Resources, IconIsResource130InEverySize) {
  for (int size : {16, 32, 48}) {
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(130), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info = {};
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
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 2));
}

TEST(KrWnd, WndSetIconGivesBigAndSmallIcon) {
  HWND wnd = CreateWindowExW(0, L"STATIC", L"icon test", WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(wnd, nullptr);
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_ZAVORA));
  ASSERT_NE(icon, nullptr);
  kr::WndSetIcon(wnd, icon);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(wnd, WM_GETICON, ICON_BIG, 0)), icon);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(wnd, WM_GETICON, ICON_SMALL, 0)), icon);
  DestroyWindow(wnd);
}

TEST(KrWnd, WndSetIconWithoutWindowOnlyWarns) {
  test::LogCapture capture;
  kr::WndSetIcon(nullptr, LoadIconW(nullptr, IDI_APPLICATION));
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"warning|kr::WndSetIcon|wnd is invalid"});
}

}  // namespace
