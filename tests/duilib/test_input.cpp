/*
 * Drives skin windows with mouse and keyboard input and checks the notifications that the window
 * records in its notes, along with the state of the controls. Input is handled only while messages
 * are pumped, so a test sends it, waits with PumpUntil for the expected result and then reads the
 * notes. Where nothing should happen there is no result to wait for, and the test pumps for a
 * fixed 100 ms instead. The order of the notes matters too: focus changes are compared by their
 * index. The last test uses its own window and a control that records raw events.
 */
#include <gtest/gtest.h>

#include "test_util.h"

using namespace DuiLib;
using namespace duitest;

namespace {

// Each test gets a fresh fixture and so its own window and its own list of notes; counts never
// carry over from one test to the next.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestSkins();
    // A fatal failure in SetUp skips the test body, so the tests can use the window without
    // checking it. TearDown still runs, which is why it asks IsWindow first.
    ASSERT_TRUE(w.Open(200, 150));
  }
  void TearDown() override {
    if (::IsWindow(w.GetHWND())) ::DestroyWindow(w.GetHWND());
    // Parks the pointer at a fixed point, so that the next test does not begin with it wherever
    // the last click left it.
    MouseMove(POINT{5, 700});
  }
  template <typename T>
  T* Find(const wchar_t* name) {
    // The cast is unchecked: T must match the element in the skin. An unknown name gives null.
    return static_cast<T*>(w.pm.FindControl(name));
  }
  // Gives the first matching note, or -1 if there is none. As -1 is below every real index, an
  // order check with "less than" passes when the earlier note is absent, so its presence needs a
  // check of its own.
  int IndexOf(const wchar_t* type, const wchar_t* sender) const {
    for (size_t i = 0; i < w.notes.size(); ++i) {
      if (w.notes[i].type == type && w.notes[i].sender == sender) return static_cast<int>(i);
    }
    return -1;
  }
  TestWindow w{L"dialog.xml"};
};

TEST_F(InputTest, ButtonClickAfterRealPressAndRelease) {
  Click(w.ScreenCenterOf(L"ok"));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"click", L"ok") == 1; }));
  // The press focuses the button before the release clicks it.
  EXPECT_GE(IndexOf(L"setfocus", L"ok"), 0);
  EXPECT_LT(IndexOf(L"setfocus", L"ok"), IndexOf(L"click", L"ok"));
  EXPECT_TRUE(w.pm.FindControl(L"ok")->IsFocused());
}

TEST_F(InputTest, NoClickWhenReleasedElsewhereOrDisabled) {
  MouseMove(w.ScreenCenterOf(L"ok"));
  MouseDown(w.ScreenCenterOf(L"ok"));
  MouseMove(w.ScreenCenterOf(L"phone"));
  // The press is on one control and the release on another, so neither may report a click.
  MouseUp(w.ScreenCenterOf(L"phone"));
  Click(w.ScreenCenterOf(L"disabled"));
  PumpFor(100);
  // Counted without a sender, so a click from any control would show.
  EXPECT_EQ(w.Count(L"click"), 0);
  // A control disabled from code stops clicking too; enabled again, it clicks.
  w.pm.FindControl(L"ok")->SetEnabled(false);
  Click(w.ScreenCenterOf(L"ok"));
  PumpFor(100);
  EXPECT_EQ(w.Count(L"click"), 0);
  w.pm.FindControl(L"ok")->SetEnabled(true);
  Click(w.ScreenCenterOf(L"ok"));
  // The count is exactly 1, so the click made while the button was disabled was dropped and not
  // kept for later.
  EXPECT_TRUE(PumpUntil([&] { return w.Count(L"click", L"ok") == 1; }));
}

TEST_F(InputTest, OptionGroupsAndCheckBoxes) {
  auto* a = Find<COptionUI>(L"opt_a");
  auto* b = Find<COptionUI>(L"opt_b");
  auto* agree = Find<COptionUI>(L"agree");
  EXPECT_TRUE(a->IsSelected());
  EXPECT_FALSE(b->IsSelected());
  EXPECT_EQ(b->GetGroup(), L"g");
  Click(w.ScreenCenterOf(L"opt_b"));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"click", L"opt_b") == 1; }));
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  // One click sends two notifications: one from the option that loses the selection and one from
  // the option that gains it.
  EXPECT_EQ(w.Count(L"selectchanged", L"opt_a"), 1);
  EXPECT_EQ(w.Count(L"selectchanged", L"opt_b"), 1);
  // A grouped option clicked again stays selected.
  Click(w.ScreenCenterOf(L"opt_b"));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"click", L"opt_b") == 2; }));
  EXPECT_TRUE(b->IsSelected());

  // Without a group an option toggles.
  Click(w.ScreenCenterOf(L"agree"));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"click", L"agree") == 1; }));
  EXPECT_TRUE(agree->IsSelected());
  Click(w.ScreenCenterOf(L"agree"));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"click", L"agree") == 2; }));
  EXPECT_FALSE(agree->IsSelected());

  // From code: with and without the notification.
  size_t before = w.notes.size();
  // The second argument turns the notification off, but the group rule still holds: selecting a
  // clears b, and the notes do not grow.
  a->Selected(true, false);
  EXPECT_TRUE(a->IsSelected());
  EXPECT_FALSE(b->IsSelected());
  EXPECT_EQ(w.notes.size(), before);
  agree->Selected(true);
  // Two clicks above and this one call make 3. The call notifies before it returns, so no pumping
  // is needed.
  EXPECT_EQ(w.Count(L"selectchanged", L"agree"), 3);
}

TEST_F(InputTest, FocusMovesWithClicks) {
  Click(w.ScreenCenterOf(L"ok"));
  Click(w.ScreenCenterOf(L"opt_b"));
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"setfocus", L"opt_b") == 1; }));
  EXPECT_EQ(w.Count(L"killfocus", L"ok"), 1);
  // The old control must report the loss before the new one reports the gain.
  EXPECT_LT(IndexOf(L"killfocus", L"ok"), IndexOf(L"setfocus", L"opt_b"));
  EXPECT_EQ(w.pm.GetFocus(), w.pm.FindControl(L"opt_b"));
  EXPECT_FALSE(w.pm.FindControl(L"ok")->IsFocused());
}

TEST_F(InputTest, EditTakesTypedText) {
  auto* edit = Find<CEditUI>(L"phone");
  Click(w.ScreenCenterOf(L"phone"));
  ASSERT_TRUE(PumpUntil([&] { return edit->IsFocused(); }));
  TypeText(L"12张");
  // The non-ASCII character checks that typed text arrives as UTF-16 and counts as one character.
  ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == L"12张"; })) << edit->GetText().GetLength();
  TypeText(L"\b");
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"12"; }));
  // maxchar="11" caps the text.
  TypeText(L"3456789012345");
  // Two characters are left after the backspace, so 9 of the 13 typed digits fit under the limit
  // of 11 and the last four are dropped.
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"12345678901"; }));
  // One notification per change would give 3 typed, 1 backspace and 9 accepted digits, 13 in all;
  // the bound asks for at least 12.
  EXPECT_GE(w.Count(L"textchanged", L"phone"), 12);
  // Keys from the window's queue reach the focused edit as well.
  ::PostMessageW(w.GetHWND(), WM_KEYDOWN, VK_HOME, 0);
  ::PostMessageW(w.GetHWND(), WM_KEYDOWN, VK_DELETE, 0);
  // Home moves the caret to the start and Delete removes the first digit. Both were posted to the
  // main window, not to the edit.
  EXPECT_TRUE(PumpUntil([&] { return edit->GetText() == L"2345678901"; }));
  edit->SetText(L"");
  EXPECT_TRUE(edit->GetText().IsEmpty());
}

TEST_F(InputTest, ComboItemChosenFromItsDropList) {
  auto* combo = Find<CComboUI>(L"lang");
  EXPECT_EQ(combo->GetCurSel(), -1);
  Click(w.ScreenCenterOf(L"lang"));
  ASSERT_TRUE(PumpUntil([&] { return combo->IsDropped(); }));
  // The drop list is a top-level window of its own, so it is found by class and not among the
  // dialog's controls.
  HWND drop = ::FindWindowW(L"DuiLibComboDrop", nullptr);
  ASSERT_NE(drop, nullptr);
  RECT rc;
  ::GetWindowRect(drop, &rc);
  RECT comboRc = combo->GetPos();
  // Control positions are in client coordinates, while the drop list's rectangle is in screen
  // coordinates; the point is converted before they are compared.
  POINT below = {comboRc.left, comboRc.bottom};
  ::ClientToScreen(w.GetHWND(), &below);
  EXPECT_EQ(rc.top, below.y);
  EXPECT_EQ(rc.left, below.x);
  // The rows are itemheight (24) high below a 1-pixel frame.
  Click(POINT{(rc.left + rc.right) / 2, rc.top + 1 + 24 * 2 + 12});
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"itemselect", L"lang") == 1; }));
  // The click lies 1 + 48 + 12 = 61 pixels below the top, the middle of the third row, which is
  // index 2.
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(combo->GetText(), L"日本語");
  // Ends up at the last itemselect note. It points into the window's list, so it is read before
  // more messages are pumped.
  const Note* note = nullptr;
  for (const Note& n : w.notes) {
    if (n.type == L"itemselect") note = &n;
  }
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->wParam, 2u);
  // wParam is the new index and lParam the one before it; nothing was selected at the start, hence
  // -1.
  EXPECT_EQ(note->lParam, -1);
  EXPECT_TRUE(PumpUntil([&] { return !combo->IsDropped() && !::IsWindow(drop); }));
  // From code, without the event.
  EXPECT_TRUE(combo->SelectItem(0, false, false));
  EXPECT_EQ(combo->GetCurSel(), 0);
  EXPECT_EQ(w.Count(L"itemselect"), 1);
  auto* item = static_cast<CListLabelElementUI*>(combo->GetItemAt(0)->GetInterface(L"ListLabelElement"));
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->IsSelected());
  EXPECT_EQ(item->GetUserData(), L"zh");
  // The list has three items, so 3 is the first index past the end and is refused.
  EXPECT_FALSE(combo->SelectItem(3));
}

TEST_F(InputTest, TextLinksNotifyTheirIndex) {
  auto* text = Find<CTextUI>(L"links");
  ASSERT_EQ(text->GetLinkCount(), 2);
  EXPECT_EQ(*text->GetLinkContent(0), L"https://a.example/terms");
  EXPECT_EQ(*text->GetLinkContent(1), L"https://a.example/privacy");
  EXPECT_EQ(text->GetLinkContent(2), nullptr);
  // An index outside the range on either side gives null, not the nearest link.
  EXPECT_EQ(text->GetLinkContent(-1), nullptr);
  ::UpdateWindow(w.GetHWND());
  const TLinkRect* second = nullptr;
  // Link rectangles come from painting the text, so the update above has to run before they are
  // read.
  for (const TLinkRect& l : text->GetLinkRects()) {
    if (l.index == 1) second = &l;
  }
  ASSERT_NE(second, nullptr);
  POINT pt = {(second->rc.left + second->rc.right) / 2, (second->rc.top + second->rc.bottom) / 2};
  ::ClientToScreen(w.GetHWND(), &pt);
  Click(pt);
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"link", L"links") == 1; }));
  // The link index travels in wParam. Reading the last note relies on no other notification
  // following the link's.
  EXPECT_EQ(w.notes.back().wParam, 1u);
  // Beside the links the text is not a link (x 8: clear of the 4-pixel sizing border).
  POINT plain = w.ScreenPointOf(L"links", 8, 15);
  Click(plain);
  PumpFor(100);
  EXPECT_EQ(w.Count(L"link"), 1);
  // Mark-up set from code, as the home notice is.
  text->SetText(L"{a https://n.example/x?a=1}{f 微软雅黑 12}{c #FFFFFFFF}通知{/c}{/f}{/a}");
  ASSERT_EQ(text->GetLinkCount(), 1);
  EXPECT_EQ(*text->GetLinkContent(0), L"https://n.example/x?a=1");
  // GetText returns the text with its mark-up, so the visible words have to be extracted with
  // StripHtml.
  EXPECT_EQ(CRenderEngine::StripHtml(text->GetText()), L"通知");
}

TEST_F(InputTest, CaptionDragsExceptOverButtonsAndEdgesSize) {
  HWND hwnd = w.GetHWND();
  RECT wr;
  ::GetWindowRect(hwnd, &wr);
  auto hit = [&](POINT screen) {
    // The message is sent directly with screen coordinates, so the answer comes back at once and
    // the pointer does not move.
    return ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  };
  // The right and bottom of a window rectangle lie one pixel past the window, so "- 2" is the
  // second pixel from the edge, as "+ 1" is on the left and top. Both fall inside the 4-pixel
  // sizing border.
  const struct {
    POINT pt;
    LRESULT code;
  } cases[] = {
      {w.ScreenCenterOf(L"title"), HTCAPTION},
      {w.ScreenCenterOf(L"close"), HTCLIENT},
      {w.ScreenCenterOf(L"phone"), HTCLIENT},
      {w.ScreenCenterOf(L"ok"), HTCLIENT},
      {{wr.left + 1, wr.top + 100}, HTLEFT},
      {{wr.right - 2, wr.top + 100}, HTRIGHT},
      {{wr.left + 1, wr.top + 1}, HTTOPLEFT},
      {{wr.left + 100, wr.top + 1}, HTTOP},
      {{wr.right - 2, wr.bottom - 2}, HTBOTTOMRIGHT},
      {{wr.left + 100, wr.bottom - 2}, HTBOTTOM},
  };
  for (const auto& c : cases) EXPECT_EQ(hit(c.pt), c.code) << c.pt.x << "," << c.pt.y;
  // A real click on the button inside the caption reaches it.
  Click(w.ScreenCenterOf(L"close"));
  EXPECT_TRUE(PumpUntil([&] { return w.Count(L"click", L"close") == 1; }));
}

}  // namespace

namespace {

// A custom container like the region selector's canvas: it asks for set-cursor events and
// records what it receives.
class Recorder : public CContainerUI {
 public:
  UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
  void DoEvent(TEventUI& event) override {
    // Stores a copy first, then lets the base class handle the event as usual, so recording does
    // not change the behaviour.
    events.push_back(event);
    CContainerUI::DoEvent(event);
  }
  int Count(int type) const {
    int n = 0;
    for (const TEventUI& e : events) n += e.Type == type;
    return n;
  }
  // Gives null if no such event came. The pointer is into the vector and is good only until the
  // next event is recorded, so callers use it at once.
  const TEventUI* Last(int type) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->Type == type) return &*it;
    }
    return nullptr;
  }
  std::vector<TEventUI> events;
};

TEST(ControlEvents, CustomControlGetsMouseCursorAndTimerEvents) {
  UseTestSkins();
  // Declared before the window, which keeps a pointer to it.
  MakeControl<Recorder> callback(L"Recorder");
  TestWindow w(
      L"<Window size='200,120'><Container bkcolor='#FFFFFFFF'>"
      L"<Recorder name='rec' float='true' pos='20,20,120,100' enabled='false'/></Container></Window>",
      &callback);
  ASSERT_TRUE(w.Open(400, 200));
  auto* rec = static_cast<Recorder*>(w.pm.FindControl(L"rec"));
  ASSERT_NE(rec, nullptr);
  POINT inside = w.ScreenPointOf(L"rec", 40, 40);
  MouseMove(inside);
  // Events arrive although the mark-up has enabled='false'. This wait also makes sure that a move
  // is recorded, which the dereference of Last below depends on.
  ASSERT_TRUE(PumpUntil([&] { return rec->Count(UIEVENT_SETCURSOR) > 0 && rec->Count(UIEVENT_MOUSEMOVE) > 0; }));
  MouseDown(inside);
  ASSERT_TRUE(PumpUntil([&] { return rec->Count(UIEVENT_BUTTONDOWN) == 1; }));
  // Event points are in window client coordinates, not relative to the control: its left edge at
  // 20 plus 40 gives 60.
  EXPECT_EQ(rec->Last(UIEVENT_BUTTONDOWN)->ptMouse.x, 60);
  EXPECT_EQ(rec->Last(UIEVENT_BUTTONDOWN)->ptMouse.y, 60);
  // While pressed, moves outside the control still go to it.
  POINT outside = w.ScreenPointOf(L"rec", 130, 85);
  MouseMove(outside);
  // The control ends at 120,100, and 20 + 130 = 150 by 20 + 85 = 105 is outside it but still
  // inside the 200 by 120 window. Only the pressed state can bring the move here.
  ASSERT_TRUE(PumpUntil([&] { return rec->Last(UIEVENT_MOUSEMOVE)->ptMouse.x == 150; }));
  EXPECT_EQ(rec->Last(UIEVENT_MOUSEMOVE)->ptMouse.y, 105);
  MouseUp(outside);
  ASSERT_TRUE(PumpUntil([&] { return rec->Count(UIEVENT_BUTTONUP) == 1; }));
  EXPECT_EQ(rec->Last(UIEVENT_BUTTONUP)->ptMouse.x, 150);
  // Pins the numeric values, so that renumbering the constants fails here.
  EXPECT_EQ(UIEVENT_MOUSEMOVE, 9);
  EXPECT_EQ(UIEVENT_BUTTONDOWN, 13);
  EXPECT_EQ(UIEVENT_BUTTONUP, 14);
  EXPECT_EQ(UIEVENT_SETCURSOR, 23);
  EXPECT_EQ(UIFLAG_SETCURSOR, 2);

  ASSERT_TRUE(w.pm.SetTimer(rec, 7, 10));
  // Waiting for two shows that the timer repeats. Each tick appears both as a notification of the
  // window and as an event of the control, with the id in wParam.
  ASSERT_TRUE(PumpUntil([&] { return w.Count(L"timer", L"rec") >= 2; }));
  EXPECT_EQ(rec->Last(UIEVENT_TIMER)->wParam, 7u);
  EXPECT_TRUE(w.pm.KillTimer(rec, 7));
  // The timer is already gone, so a second kill reports false.
  EXPECT_FALSE(w.pm.KillTimer(rec, 7));
  ::DestroyWindow(w.GetHWND());
}

}  // namespace
