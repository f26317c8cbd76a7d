/*
 * Builds windows and bare control trees from skin mark-up and checks the finished tree: classes,
 * names, positions, fonts and defaults. Most tests open a TestWindow, look controls up by name
 * through its paint manager and destroy the window at the end. Two also call CDialogBuilder
 * directly, where a null root is the sign of a skin that cannot be built. Nothing here waits for
 * input, since building and layout are finished when the calls return.
 */
#include <gtest/gtest.h>

#include "test_util.h"

using namespace DuiLib;
using namespace duitest;

namespace {

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestSkins(); }
};

TEST_F(BuildTest, CreateBuildsTheSkinBeforeItReturns) {
  TestWindow w(L"dialog.xml");
  HWND hwnd = w.Create(nullptr, L"t", WS_POPUP, WS_EX_TOOLWINDOW);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(w.GetHWND(), hwnd);
  EXPECT_TRUE(w.sawCreate);
  // Both flags are read with no message pumped since Create, so the tree has to exist by the time
  // creation is handled, not at some later message.
  EXPECT_TRUE(w.builtInCreate);
  EXPECT_NE(w.pm.GetRoot(), nullptr);
  // The Window element sizes the window and gives the dialog areas.
  RECT rc;
  ::GetClientRect(hwnd, &rc);
  EXPECT_EQ(rc.right, 320);
  EXPECT_EQ(rc.bottom, 240);
  RECT cap = w.pm.GetCaptionRect(), box = w.pm.GetSizeBox();
  EXPECT_EQ(cap.bottom, 40);
  EXPECT_EQ(cap.left + cap.top + cap.right, 0);
  // Only the sum is checked: a border of 4 pixels on each of the four sides gives 16.
  EXPECT_EQ(box.left + box.top + box.right + box.bottom, 16);
  ::DestroyWindow(hwnd);
  // DestroyWindow works synchronously, so the handle must be cleared by the time it returns. Code
  // that tests GetHWND afterwards depends on this.
  EXPECT_EQ(w.GetHWND(), nullptr);
}

TEST_F(BuildTest, FindsControlsByNameWithTheirClasses) {
  TestWindow w(L"dialog.xml");
  ASSERT_TRUE(w.Open());
  const struct {
    const wchar_t* name;
    const wchar_t* cls;
  } cases[] = {{L"root", L"VerticalLayout"}, {L"caption", L"HorizontalLayout"}, {L"title", L"Label"},
               {L"close", L"Button"},        {L"opt_a", L"Option"},             {L"phone", L"Edit"},
               {L"links", L"Text"},          {L"lang", L"Combo"}};
  for (const auto& c : cases) {
    CControlUI* control = w.pm.FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_STREQ(control->GetClass(), c.cls) << c.name;
    // A control answers to its own class name here; the Button query on the combo further down
    // must give null, so GetInterface can serve as a type check before a cast.
    EXPECT_NE(control->GetInterface(c.cls), nullptr) << c.name;
  }
  EXPECT_EQ(w.pm.FindControl(L"nothing"), nullptr);
  EXPECT_EQ(w.pm.FindControl(L""), nullptr);
  EXPECT_EQ(w.pm.FindControl(L"title")->GetText(), L"标题");
  // <Default name="Button"> applies to every button before its own attributes.
  EXPECT_EQ(w.pm.FindControl(L"ok")->GetBkColor(), 0xFFDDDDDDu);
  EXPECT_EQ(w.pm.GetFontInfo(1)->iSize, 14);
  EXPECT_EQ(static_cast<CLabelUI*>(w.pm.FindControl(L"title"))->GetFont(), 1);
  auto* combo = static_cast<CComboUI*>(w.pm.FindControl(L"lang")->GetInterface(L"Combo"));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->GetCount(), 3);
  EXPECT_EQ(combo->GetItemAt(1)->GetUserData(), L"en");
  EXPECT_EQ(combo->GetItemAt(2)->GetText(), L"日本語");
  EXPECT_EQ(combo->GetItemAt(0)->GetBkImage(), L"img/quad.png");
  EXPECT_EQ(w.pm.FindControl(L"lang")->GetInterface(L"Button"), nullptr);
  ::DestroyWindow(w.GetHWND());
}

TEST_F(BuildTest, SkinsThatCannotBeBuiltGiveNull) {
  // The first entry is a file path; the others start with '<' and are the mark-up itself. The lone
  // "<" is the shortest string of that second kind.
  const wchar_t* cases[] = {
      L"does/not/exist.xml",
      L"<Window><VerticalLayout>",                  // not well-formed
      L"<Window><Bogus/></Window>",                 // unknown element
      L"<Window><Label><Label/></Label></Window>",  // children under a non-container
      L"<Window><Label/><Label/></Window>",         // two roots
      L"<",
  };
  // One manager serves all the failing builds and then the good one, so a failed build must not
  // leave it unusable.
  CPaintManagerUI pm;
  for (const wchar_t* xml : cases) {
    CDialogBuilder builder;
    // The message narrows each wide character to a char, which works because the cases are plain
    // ASCII.
    EXPECT_EQ(builder.Create(xml, nullptr, nullptr, &pm), nullptr) << std::string(xml, xml + wcslen(xml));
  }
  CDialogBuilder builder;
  CControlUI* ok = builder.Create(L"<Window><Label name='a'/></Window>", nullptr, nullptr, &pm);
  ASSERT_NE(ok, nullptr);
  // The tree was never attached to a window, so the test owns the root and deletes it.
  delete ok;
}

// The class name differs from the element name MyCanvas used below: the callback is matched by
// element name, while GetClass reports the control's own name.
class Canvas : public CContainerUI {
 public:
  LPCTSTR GetClass() const override { return L"Canvas"; }
  UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
};

TEST_F(BuildTest, TheCallbackSuppliesCustomElements) {
  const wchar_t* xml =
      L"<Window size='100,100'><Container><MyCanvas name='cv' inset='4,4,4,4'>"
      L"<Label name='l'/></MyCanvas></Container></Window>";
  // Declared before the window so that it is destroyed after it; the window holds a pointer to it.
  MakeControl<Canvas> callback(L"MyCanvas");
  TestWindow w(xml, &callback);
  ASSERT_TRUE(w.Open());
  CControlUI* cv = w.pm.FindControl(L"cv");
  ASSERT_NE(cv, nullptr);
  EXPECT_STREQ(cv->GetClass(), L"Canvas");
  CControlUI* l = w.pm.FindControl(L"l");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetParent(), cv);
  EXPECT_EQ(l->GetPos().left, 4);
  // The inset of 4 on each side shrinks the 100 by 100 area, so the label starts at 4 and ends at
  // 100 - 4 = 96.
  EXPECT_EQ(l->GetPos().bottom, 96);
  ::DestroyWindow(w.GetHWND());

  CPaintManagerUI pm;
  CDialogBuilder builder;
  // The same mark-up without the callback fails as a whole, because MyCanvas is then an unknown
  // element.
  EXPECT_EQ(builder.Create(xml, nullptr, nullptr, &pm), nullptr);
}

TEST_F(BuildTest, ChildLayoutHoldsTheTreeOfItsFile) {
  TestWindow w(L"child.xml");
  ASSERT_TRUE(w.Open());
  auto* layout = static_cast<CChildLayoutUI*>(w.pm.FindControl(L"translation"));
  ASSERT_NE(layout, nullptr);
  EXPECT_STREQ(layout->GetClass(), L"ChildLayout");
  CControlUI* inner = w.pm.FindControl(L"inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetParent()->GetName(), L"part");
  // The file's own root, "part", stays in the tree between the layout and the controls, so the
  // layout is two levels above "inner".
  EXPECT_EQ(inner->GetParent()->GetParent(), layout);
  // Controls added at run time join the tree, as the subtitle text does.
  auto* text = new CTextUI;
  text->SetName(L"added");
  // A floating control is placed by its own fixed position and size, not by the layout's flow, so
  // the 120 by 30 set here must come out unchanged.
  text->SetFloat(true);
  text->SetFixedXY(SIZE{0, 0});
  text->SetFixedWidth(120);
  text->SetFixedHeight(30);
  text->SetTextStyle(text->GetTextStyle() | DT_WORDBREAK);
  ASSERT_TRUE(layout->Add(text));
  EXPECT_EQ(w.pm.FindControl(L"added"), text);
  // Lookup by name and the manager pointer have to work straight after Add, before any layout
  // pass.
  EXPECT_EQ(text->GetManager(), &w.pm);
  // Forces the layout now; the sizes below are read without pumping messages.
  w.pm.UpdateLayout();
  EXPECT_EQ(text->GetWidth(), 120);
  EXPECT_EQ(text->GetHeight(), 30);
  ::DestroyWindow(w.GetHWND());
}

}  // namespace
