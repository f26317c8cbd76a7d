// The message boxes driven with real input: clicks on their buttons, a drag of their caption,
// Alt+F4, and the quit message during their modal run.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/common_msgbox2_wnd.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/ui_dialog.h"
#include "ui/ui_input.h"

namespace {

const wchar_t kBox[] = L"zavora_common_msgbox_wnd";
const wchar_t kBox2[] = L"zavora_common_msgbox2_wnd";

// Cuts the path at its last backslash, so the skins come from beside the test program whatever the
// working directory is.
std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

class MsgBoxTest : public ::testing::Test {
 protected:
  // The toolkit holds both settings in static state, so they must be in place before a box builds
  // its skin. Setting them before each test also replaces a resource path left by another test in
  // the same program.
  void SetUp() override {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
  }
};

struct Calls {
  int ok = 0;
  int cancel = 0;
  int close = 0;
};

// How a two-button box is closed by the user, and which callback must run.
struct CloseCase {
  const char* name;
  std::function<void(HWND, DuiLib::CPaintManagerUI&)> input;
  // Counts in the order ok, cancel, close: {0, 0, 1} wants one run of the close callback and none
  // of the others.
  Calls expected;
};

// Puts the click into the system's input and returns; the box handles it once the calling action
// has gone back to the modal loop. So the effect cannot be checked right after this call.
void Click(HWND wnd, DuiLib::CPaintManagerUI& pm, const wchar_t* control) {
  DuiLib::CControlUI* c = pm.FindControl(control);
  ASSERT_NE(c, nullptr) << "no control in the skin";
  test::ClickAt(test::ControlCenter(wnd, c));
}

TEST_F(MsgBoxTest, TwoButtonBoxRunsOnlyTheCallbackOfTheWayItWasClosed) {
  const CloseCase cases[] = {
      {"click on ok", [](HWND w, DuiLib::CPaintManagerUI& pm) { Click(w, pm, L"ok"); }, {1, 0, 0}},
      {"click on cancel", [](HWND w, DuiLib::CPaintManagerUI& pm) { Click(w, pm, L"cancel"); },
       {0, 1, 0}},
      // The close button sits in the caption area and is still clickable there.
      {"click on close", [](HWND w, DuiLib::CPaintManagerUI& pm) { Click(w, pm, L"close"); },
       {0, 0, 1}},
      // Any other way of closing counts as "close".
      {"Alt+F4",
       [](HWND w, DuiLib::CPaintManagerUI&) {
         // Keys go to the foreground window, whereas a click goes to the window under the pointer,
         // so this case has to bring the box to the front first.
         SetForegroundWindow(w);
         test::PressKeys({VK_MENU, VK_F4});
       },
       {0, 0, 1}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    bool shown = false;
    // Armed before Show, because Show does not return until the box has closed. For the same
    // reason the lambda may hold references to locals of this loop.
    test::WhenShown(kBox2, [&](HWND wnd) {
      shown = true;
      c.input(wnd, test::WindowObject<CommonMsgBox2Wnd>(wnd)->PaintManager());
    });
    CommonMsgBox2Wnd::Show(nullptr, L"标题", L"要继续吗？", L"", [&] { ++calls.ok; }, L"",
                           [&] { ++calls.cancel; }, [&] { ++calls.close; });
    EXPECT_TRUE(shown);
    EXPECT_EQ(calls.ok, c.expected.ok);
    EXPECT_EQ(calls.cancel, c.expected.cancel);
    EXPECT_EQ(calls.close, c.expected.close);
    EXPECT_EQ(FindWindowW(kBox2, nullptr), nullptr) << "the box outlived Show";
  }
}

TEST_F(MsgBoxTest, OneButtonBoxRunsItsCallbackAfterClosingByOkOrClose) {
  for (const wchar_t* button : {L"ok", L"close"}) {
    int closed = 0;
    // Starts as true so that the check below also fails when the callback does not run at all.
    bool openDuringCallback = true;
    test::WhenShown(kBox, [&](HWND wnd) {
      Click(wnd, test::WindowObject<CommonMsgBoxWnd>(wnd)->PaintManager(), button);
    });
    CommonMsgBoxWnd::Show(nullptr, L"提示", L"已完成", L"", [&] {
      ++closed;
      openDuringCallback = FindWindowW(kBox, nullptr) != nullptr;
    });
    EXPECT_EQ(closed, 1) << button;
    EXPECT_FALSE(openDuringCallback) << "the callback ran before the box had closed";
  }
  // Empty callbacks are allowed.
  test::WhenShown(kBox, [](HWND wnd) {
    Click(wnd, test::WindowObject<CommonMsgBoxWnd>(wnd)->PaintManager(), L"ok");
  });
  CommonMsgBoxWnd::Show(nullptr, L"提示", L"", L"", nullptr);
}

// What the controls show while the box is open, for the texts given to Show.
struct TextCase {
  const wchar_t* title;
  const wchar_t* text;
  const wchar_t* okText;
  const wchar_t* cancelText;
  const wchar_t* shownTitle;
  const wchar_t* shownOk;
  const wchar_t* shownCancel;
};

TEST_F(MsgBoxTest, EmptyButtonTextKeepsTheSkinsWhileAnEmptyTitleClearsIt) {
  const TextCase cases[] = {
      {L"", L"", L"", L"", L"", L"确定", L"取消"},
      {L"快捷键", L"检测到您的快捷键被占用", L"关闭", L"重新设置", L"快捷键", L"关闭", L"重新设置"},
      {L"提示", L"x", L"", L"否", L"提示", L"确定", L"否"},
  };
  for (const TextCase& c : cases) {
    // Filled while the box is open, since its controls are gone by the time Show returns and the
    // texts are compared.
    std::wstring title, msg, ok, cancel;
    test::WhenShown(kBox2, [&](HWND wnd) {
      DuiLib::CPaintManagerUI& pm = test::WindowObject<CommonMsgBox2Wnd>(wnd)->PaintManager();
      title = pm.FindControl(L"title")->GetText().GetData();
      msg = pm.FindControl(L"msg")->GetText().GetData();
      ok = pm.FindControl(L"ok")->GetText().GetData();
      cancel = pm.FindControl(L"cancel")->GetText().GetData();
      RECT rc;
      GetWindowRect(wnd, &rc);
      // Kept for a look at the skin; paint first, the box was only just shown.
      UpdateWindow(wnd);
      // c refers to the array element itself, so the pointer difference is the row number: the
      // first row is saved as ui_msgbox2_0.bmp.
      test::Capture(rc).Save(L"ui_msgbox2_" + std::to_wstring(&c - cases) + L".bmp");
      Click(wnd, pm, L"close");
    });
    CommonMsgBox2Wnd::Show(nullptr, c.title, c.text, c.okText, nullptr, c.cancelText, nullptr,
                           nullptr);
    EXPECT_EQ(title, c.shownTitle);
    EXPECT_EQ(msg, c.text);
    EXPECT_EQ(ok, c.shownOk);
    EXPECT_EQ(cancel, c.shownCancel);
  }
  std::wstring title, ok;
  test::WhenShown(kBox, [&](HWND wnd) {
    DuiLib::CPaintManagerUI& pm = test::WindowObject<CommonMsgBoxWnd>(wnd)->PaintManager();
    title = pm.FindControl(L"title")->GetText().GetData();
    ok = pm.FindControl(L"ok")->GetText().GetData();
    Click(wnd, pm, L"ok");
  });
  CommonMsgBoxWnd::Show(nullptr, L"", L"文本", L"", nullptr);
  EXPECT_EQ(title, L"");
  EXPECT_EQ(ok, L"确定");
}

TEST_F(MsgBoxTest, CaptionLabelDragsTheBoxWhileTheCaptionButtonIsClicked) {
  RECT before = {}, after = {};
  bool stillOpenAfterDrag = false;
  int closed = 0;
  test::WhenShown(kBox, [&](HWND wnd) {
    DuiLib::CPaintManagerUI& pm = test::WindowObject<CommonMsgBoxWnd>(wnd)->PaintManager();
    GetWindowRect(wnd, &before);
    POINT from = test::ControlCenter(wnd, pm.FindControl(L"title"));
    // The drag is merely queued here and moves the box after this action has returned, so the new
    // position has to be read by a second action. Arming one from inside an action works because
    // OnTimer clears its timer and its stored action before it calls the action.
    test::DragFromTo(from, POINT{from.x + 80, from.y + 50});
    // Runs after the drag's input has been handled by the modal loop.
    test::WhenShown(kBox, [&](HWND w) {
      GetWindowRect(w, &after);
      stillOpenAfterDrag = true;
      Click(w, pm, L"close");
    });
  });
  CommonMsgBoxWnd::Show(nullptr, L"拖动我", L"", L"", [&] { ++closed; });
  EXPECT_TRUE(stillOpenAfterDrag);
  EXPECT_EQ(after.left - before.left, 80);
  EXPECT_EQ(after.top - before.top, 50);
  EXPECT_EQ(closed, 1) << "the close button in the caption did not close the box";
}

TEST_F(MsgBoxTest, HitTestGivesSizingEdgesOnlyWhenNotMaximised) {
  CommonMsgBoxWnd box;
  ASSERT_NE(box.Create(nullptr, L"hit test", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
  DuiLib::CPaintManagerUI& pm = box.PaintManager();
  // The points below lie one or two pixels inside the edges, for example x = 1 and x = w - 2, and
  // so within a border of 4. A skin with a thinner border would make the expected codes
  // meaningless.
  ASSERT_EQ(pm.GetSizeBox().left, 4) << "the skin's size box";
  // WM_NCHITTEST carries screen coordinates, so the client point is converted first. The message
  // is sent straight to the window, which needs no modal loop and no real pointer.
  auto hit = [&](POINT client) {
    ClientToScreen(box.GetHWND(), &client);
    return box.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(client.x, client.y));
  };
  auto at = [&](const wchar_t* name) {
    const RECT& rc = pm.FindControl(name)->GetPos();
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  };
  RECT rc;
  GetClientRect(box.GetHWND(), &rc);
  int w = rc.right, h = rc.bottom;
  struct Point {
    POINT pt;
    // The code expected while the box is not maximised. The title label gives HTCAPTION so that it
    // drags the box, while a button in the same strip gives HTCLIENT so that it still gets its
    // clicks. The strip ends between y = 30 and y = 60.
    LRESULT normal;
  } points[] = {
      {{1, 1}, HTTOPLEFT},          {{w / 2, 1}, HTTOP},        {{w - 2, 1}, HTTOPRIGHT},
      {{1, h / 2}, HTLEFT},         {{w - 2, h / 2}, HTRIGHT},  {{1, h - 2}, HTBOTTOMLEFT},
      {{w / 2, h - 2}, HTBOTTOM},   {{w - 2, h - 2}, HTBOTTOMRIGHT},
      {at(L"title"), HTCAPTION},    {at(L"close"), HTCLIENT},   {at(L"ok"), HTCLIENT},
      {{w / 2, 30}, HTCAPTION},     {{w / 2, 60}, HTCLIENT},
  };
  for (const Point& p : points) {
    EXPECT_EQ(hit(p.pt), p.normal) << p.pt.x << "," << p.pt.y;
  }

  ShowWindow(box.GetHWND(), SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(box.GetHWND()));
  // Maximising changes the client size, so the edge points are worked out again. The two lambdas
  // read the window and the layout at each call and need no change.
  GetClientRect(box.GetHWND(), &rc);
  w = rc.right;
  h = rc.bottom;
  const POINT edges[] = {{1, 1},     {w / 2, 1},     {w - 2, 1},     {1, h / 2},
                         {w - 2, h / 2}, {1, h - 2}, {w / 2, h - 2}, {w - 2, h - 2}};
  for (POINT p : edges) {
    LRESULT code = hit(p);
    // Points along the top may fall into the caption strip, so both codes are accepted; a sizing
    // code such as HTLEFT fails.
    EXPECT_TRUE(code == HTCLIENT || code == HTCAPTION) << p.x << "," << p.y << " gave " << code;
  }
  EXPECT_EQ(hit(at(L"close")), HTCLIENT);
  DestroyWindow(box.GetHWND());
}

TEST_F(MsgBoxTest, QuitMessageDuringTheModalRunEndsItAndThenTheMainLoop) {
  Calls calls;
  // Ends the run without a click. The box must treat this as a close, so the close callback runs
  // once and the button callbacks do not.
  test::WhenShown(kBox2, [](HWND) { PostQuitMessage(0); });
  CommonMsgBox2Wnd::Show(nullptr, L"", L"", L"", [&] { ++calls.ok; }, L"",
                         [&] { ++calls.cancel; }, [&] { ++calls.close; });
  EXPECT_EQ(calls.close, 1);
  EXPECT_EQ(calls.ok + calls.cancel, 0);
  EXPECT_EQ(FindWindowW(kBox2, nullptr), nullptr);
  // Looks without removing, because the MessageLoop call below needs this message to return. The
  // ASSERT stops the test when it is absent, as that loop would then wait without end.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
      << "the quit message was swallowed by the modal run";
  // Returns at once on the quit message that the modal run passed on.
  DuiLib::CPaintManagerUI::MessageLoop();
  // The main loop must have consumed the message, or it would end the next modal run on this
  // thread.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

}  // namespace
