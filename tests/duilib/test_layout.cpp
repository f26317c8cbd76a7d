/*
 * Checks where the toolkit places controls and which control it finds at a point, against numbers
 * worked out for one skin in a 400x300 client area. The fixture opens a new window for each test,
 * so a test can hide, move or resize controls without affecting the next. Changed sizes are laid
 * out by UpdateLayout before ExpectRects looks the controls up by name and compares their
 * positions.
 */
#include <gtest/gtest.h>

#include "test_util.h"

using namespace DuiLib;
using namespace duitest;

namespace {

struct Expect {
  const wchar_t* name;
  RECT rc;
};

// An unknown name fails the ASSERT, which leaves this helper only; the calling test goes on.
void ExpectRects(CPaintManagerUI& pm, std::initializer_list<Expect> cases) {
  for (const auto& c : cases) {
    CControlUI* control = pm.FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    const RECT& r = control->GetPos();
    std::string name(c.name, c.name + wcslen(c.name));
    EXPECT_EQ(r.left, c.rc.left) << name;
    EXPECT_EQ(r.top, c.rc.top) << name;
    EXPECT_EQ(r.right, c.rc.right) << name;
    EXPECT_EQ(r.bottom, c.rc.bottom) << name;
  }
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resource path must be set before Open, because the skin is built while WM_CREATE is
    // handled.
    UseTestSkins();
    ASSERT_TRUE(w.Open());
  }
  void TearDown() override { ::DestroyWindow(w.GetHWND()); }
  TestWindow w{L"layout.xml"};
};

// The inset leaves 280 of the height; less 150 for the fixed rows and 20 for four gaps, 110
// remain, so each auto row gets 55.
TEST_F(LayoutTest, VerticalAndHorizontalLayoutsWithInsetPaddingAndFloat) {
  // Client 400x300, root inset 10 and child padding 5: the two auto rows share what the fixed
  // ones (50, 40, 60) and the padding leave.
  ExpectRects(w.pm, {
                        {L"root", {0, 0, 400, 300}},
                        {L"row", {10, 10, 390, 60}},
                        {L"b1", {10, 10, 70, 60}},
                        {L"fill", {74, 10, 306, 60}},
                        {L"b2", {313, 15, 383, 51}},  // padding 3,5,7,9
                        {L"auto1", {10, 65, 390, 120}},
                        {L"auto2", {10, 125, 390, 180}},
                        {L"fixed", {30, 185, 130, 225}},
                        {L"box", {10, 230, 390, 290}},
                        {L"inbox", {12, 233, 386, 285}},  // inset 2,3,4,5
                        {L"floater", {40, 240, 90, 270}},  // pos relative to the box, not its inset
                    });
}

// Hiding auto2 also removes its gap: 280 - 30 - 40 - 60 - 15 leaves 135 for auto1, from 45 to 180.
// The floater lands at the box's corner (10,230) plus (5,5).
TEST_F(LayoutTest, ChangesAreLaidOutAgain) {
  w.pm.FindControl(L"auto2")->SetVisible(false);
  w.pm.FindControl(L"fixed")->SetFixedWidth(200);
  w.pm.FindControl(L"floater")->SetFixedXY(SIZE{5, 5});
  w.pm.FindControl(L"row")->SetFixedHeight(30);
  w.pm.UpdateLayout();
  ExpectRects(w.pm, {
                        {L"row", {10, 10, 390, 40}},
                        {L"auto1", {10, 45, 390, 180}},
                        {L"fixed", {30, 185, 230, 225}},
                        {L"floater", {15, 235, 65, 265}},
                    });
  // A floating control moved directly keeps its place through the next layout.
  w.pm.FindControl(L"floater")->SetPos(RECT{100, 250, 120, 260});
  w.pm.UpdateLayout();
  ExpectRects(w.pm, {{L"floater", {100, 250, 120, 260}}});
}

TEST_F(LayoutTest, FindControlByPointTakesTheTopmost) {
  const struct {
    POINT pt;
    const wchar_t* name;
  } cases[] = {
      {{45, 250}, L"floater"},  // floats over its sibling
      {{20, 250}, L"inbox"},
      {{11, 231}, L"box"},  // in the box's inset
      {{40, 30}, L"b1"},
      {{200, 30}, L"fill"},
      {{72, 30}, L"row"},   // child padding
      {{320, 55}, L"row"},  // b2's bottom padding
      {{80, 200}, L"fixed"},
      {{200, 200}, L"root"},
      {{5, 5}, L"root"},
  };
  for (const auto& c : cases) {
    CControlUI* hit = w.pm.FindControl(c.pt);
    ASSERT_NE(hit, nullptr) << c.pt.x << "," << c.pt.y;
    EXPECT_EQ(hit->GetName(), c.name) << c.pt.x << "," << c.pt.y;
  }
  EXPECT_EQ(w.pm.FindControl(POINT{500, 500}), nullptr);
  // A control that takes no mouse input is passed over, so the sibling under it is found.
  w.pm.FindControl(L"floater")->SetMouseEnabled(false);
  EXPECT_EQ(w.pm.FindControl(POINT{45, 250})->GetName(), L"inbox");
  w.pm.FindControl(L"floater")->SetVisible(false);
  EXPECT_EQ(w.pm.FindControl(POINT{45, 250})->GetName(), L"inbox");
}

}  // namespace
