#include <gtest/gtest.h>

#include "test_util.h"

using namespace DuiLib;
using namespace duitest;

namespace {

const UINT kMsgProbe = WM_APP + 1;
const UINT kMsgPress = WM_APP + 2;

bool g_fallbackFired = false;

void CALLBACK FallbackQuit(HWND, UINT, UINT_PTR, DWORD) {
  g_fallbackFired = true;
  ::PostQuitMessage(99);
}

// Runs MessageLoop with a safety quit; true when the loop ended by itself.
bool MessageLoopEndsAtOnce() {
  g_fallbackFired = false;
  UINT_PTR timer = ::SetTimer(nullptr, 0, 5000, &FallbackQuit);
  CPaintManagerUI::MessageLoop();
  ::KillTimer(nullptr, timer);
  return !g_fallbackFired;
}

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestSkins();
    ASSERT_TRUE(owner.Open(100, 100));
  }
  void TearDown() override {
    if (::IsWindow(owner.GetHWND())) ::DestroyWindow(owner.GetHWND());
  }
  TestWindow owner{L"modal.xml"};
};

TEST_F(ModalTest, ShowModalReturnsTheCloseResultWithTheOwnerDisabled) {
  TestWindow dialog(L"modal.xml");
  bool ownerEnabledDuring = true;
  dialog.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == kMsgProbe) {
      ownerEnabledDuring = ::IsWindowEnabled(owner.GetHWND()) != FALSE;
      ::PostMessageW(dialog.GetHWND(), kMsgPress, 0, 0);
      return true;
    }
    if (msg == kMsgPress) {
      // A real click on "ok", delivered through the modal loop.
      POINT pt = dialog.ScreenCenterOf(L"ok");
      ::SetCursorPos(pt.x, pt.y);
      INPUT in[2] = {};
      in[0].type = in[1].type = INPUT_MOUSE;
      in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
      in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
      ::SendInput(2, in, sizeof(INPUT));
      return true;
    }
    return false;
  };
  dialog.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"ok") dialog.Close(7);
  };
  HWND hwnd = dialog.Create(owner.GetHWND(), L"modal", WS_POPUP, WS_EX_TOOLWINDOW);
  ASSERT_NE(hwnd, nullptr);
  dialog.CenterWindow();
  ::PostMessageW(hwnd, kMsgProbe, 0, 0);
  UINT result = dialog.ShowModal();
  EXPECT_EQ(result, 7u);
  EXPECT_FALSE(ownerEnabledDuring);
  EXPECT_TRUE(::IsWindowEnabled(owner.GetHWND()));
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(dialog.Count(L"click", L"ok"), 1);
}

// A box that closes over a window which is itself disabled by a dialog above it (a message box
// owned by the main window while the main window's settings dialog runs) must leave it disabled,
// or the user can act on it beside the open dialog. Once caught ShowModal enabling it always.
TEST_F(ModalTest, ShowModalLeavesAnOwnerThatWasDisabledBeforeDisabled) {
  for (bool enabledBefore : {true, false}) {
    SCOPED_TRACE(enabledBefore ? "owner enabled before" : "owner disabled before");
    ::EnableWindow(owner.GetHWND(), enabledBefore ? TRUE : FALSE);
    TestWindow dialog(L"modal.xml");
    dialog.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
      if (msg == kMsgProbe) {
        dialog.Close(3);
        return true;
      }
      return false;
    };
    HWND hwnd = dialog.Create(owner.GetHWND(), L"modal", WS_POPUP, WS_EX_TOOLWINDOW);
    ASSERT_NE(hwnd, nullptr);
    ::PostMessageW(hwnd, kMsgProbe, 0, 0);
    EXPECT_EQ(dialog.ShowModal(), 3u);
    EXPECT_EQ(::IsWindowEnabled(owner.GetHWND()) != FALSE, enabledBefore);
  }
  ::EnableWindow(owner.GetHWND(), TRUE);
}

TEST_F(ModalTest, QuitMessageEndsShowModalAndThenMessageLoop) {
  TestWindow dialog(L"modal.xml");
  dialog.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg != kMsgProbe) return false;
    ::PostQuitMessage(3);
    return true;
  };
  HWND hwnd = dialog.Create(owner.GetHWND(), L"modal", WS_POPUP, WS_EX_TOOLWINDOW);
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, kMsgProbe, 0, 0);
  EXPECT_EQ(dialog.ShowModal(), 0u);
  // The window is gone so that its object can be released; the owner works again.
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_TRUE(::IsWindowEnabled(owner.GetHWND()));
  EXPECT_TRUE(MessageLoopEndsAtOnce());
}

TEST_F(ModalTest, SkinFailureInCreateEndsTheModalRun) {
  // As the client's dialogs do: WM_CREATE posts the quit message when the skin cannot be built.
  TestWindow dialog(L"does/not/exist.xml");
  HWND hwnd = dialog.Create(owner.GetHWND(), L"modal", WS_POPUP, WS_EX_TOOLWINDOW);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(dialog.builtInCreate);
  EXPECT_EQ(dialog.pm.GetRoot(), nullptr);
  EXPECT_EQ(dialog.ShowModal(), 0u);
  EXPECT_TRUE(MessageLoopEndsAtOnce());
}

TEST_F(ModalTest, MessageLoopRunsUntilTheQuitMessage) {
  int ticks = 0;
  owner.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg != kMsgProbe) return false;
    if (++ticks == 3) {
      ::PostQuitMessage(0);
    } else {
      ::PostMessageW(owner.GetHWND(), kMsgProbe, 0, 0);
    }
    return true;
  };
  ::PostMessageW(owner.GetHWND(), kMsgProbe, 0, 0);
  EXPECT_TRUE(MessageLoopEndsAtOnce());
  EXPECT_EQ(ticks, 3);
}

}  // namespace
