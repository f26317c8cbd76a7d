// The skins under resource\ hold every control that their windows look up or react to, of the
// class the window expects, and the language pickers carry only codes of the language table.
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/duilib/duilib.h"
#include "logic/languages.h"
#include "support/log_capture.h"
#include "ui/common_msgbox2_wnd.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/login_wnd.h"
#include "ui/main_wnd.h"
#include "ui/result_wnd.h"

namespace {

struct Control {
  const wchar_t* name;
  // Compared as text with what the control itself reports. The result window passes null, so there
  // the mere presence of the name is checked.
  const wchar_t* cls;  // GetClass(); null: any class
};

std::wstring ResourceDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\resource";
}

// Without a root there is nothing to search, so the check stops there. A missing control is
// recorded and the loop goes on, so one run reports the full list of missing names.
void ExpectControls(DuiLib::CPaintManagerUI& pm, const std::vector<Control>& controls) {
  ASSERT_NE(pm.GetRoot(), nullptr) << "the skin was not built";
  for (const Control& c : controls) {
    DuiLib::CControlUI* found = pm.FindControl(c.name);
    if (!found) {
      // Narrows the name character by character for the failure text, which suits the plain ASCII
      // names used in this file.
      ADD_FAILURE() << "no control " << std::string(c.name, c.name + wcslen(c.name));
      continue;
    }
    if (c.cls) EXPECT_STREQ(found->GetClass(), c.cls);
  }
}

class SkinTest : public ::testing::Test {
 protected:
  // Both settings are static in the toolkit and must be made before a window is created, since the
  // skin is built during Create.
  void SetUp() override {
    DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    DuiLib::CPaintManagerUI::SetResourcePath(ResourceDir().c_str());
  }
};

// Creates the window without showing it or running a loop, checks its controls, and then lets
// `more` look deeper while the window still exists. `more` may be null.
template <typename Window>
void CheckWindow(const std::vector<Control>& controls,
                 const std::function<void(Window&)>& more = nullptr) {
  // Must start before Create, because a skin that cannot be built is logged as a warning while the
  // window is being created.
  test::LogCapture log;
  Window wnd;
  HWND h = wnd.Create(nullptr, L"skin", WS_POPUP, 0);
  ASSERT_NE(h, nullptr);
  ExpectControls(wnd.PaintManager(), controls);
  if (more) more(wnd);
  // Covers the time from creation to the end of `more`, so a warning logged during those extra
  // checks fails the test too.
  EXPECT_EQ(log.Text().find("[warning]"), std::string::npos) << log.Text();
  DestroyWindow(h);
}

TEST_F(SkinTest, MessageBoxes) {
  CheckWindow<CommonMsgBoxWnd>(
      {{L"title", L"Label"}, {L"msg", L"Text"}, {L"ok", L"Button"}, {L"close", L"Button"}});
  CheckWindow<CommonMsgBox2Wnd>({{L"title", L"Label"},
                                 {L"msg", L"Text"},
                                 {L"ok", L"Button"},
                                 {L"cancel", L"Button"},
                                 {L"close", L"Button"}});
}

TEST_F(SkinTest, SignInWindow) {
  CheckWindow<LoginWnd>({{L"phone", L"Edit"},
                         {L"code", L"Edit"},
                         {L"gencode", L"Button"},
                         {L"login", L"Button"},
                         {L"agree", L"Option"},
                         {L"agreement", L"Text"},
                         {L"wechat", L"Button"},
                         {L"qq", L"Button"},
                         {L"minimize", L"Button"},
                         {L"close", L"Button"}},
                        [](LoginWnd& wnd) {
                          auto* text = dynamic_cast<DuiLib::CTextUI*>(
                              wnd.PaintManager().FindControl(L"agreement"));
                          ASSERT_NE(text, nullptr);
                          // Guards the loop below, which asks for links 0 and 1. A failed ASSERT
                          // leaves just this lambda, so CheckWindow still destroys the window.
                          ASSERT_EQ(text->GetLinkCount(), 2) << "agreement and privacy links";
                          for (int i = 0; i < 2; ++i) {
                            std::wstring url = text->GetLinkContent(i)->GetData();
                            // rfind with start position 0 can match at the front only, so a result
                            // of 0 means that the address begins with https.
                            EXPECT_EQ(url.rfind(L"https://", 0), 0u);
                          }
                        });
}

TEST_F(SkinTest, MainWindow) {
  std::vector<Control> controls = {
      {L"notice", L"Text"},      {L"login", L"Button"},    {L"nick", L"Button"},
      {L"contact", L"Button"},   {L"help", L"Button"},     {L"settings", L"Button"},
      {L"close", L"Button"},     {L"minimize", L"Button"}, {L"region", L"Button"},
      {L"effect", L"Button"},    {L"hotkey", L"Button"},   {L"launch", L"Button"},
  };
  CheckWindow<MainWnd>(controls, [](MainWnd& wnd) {
    DuiLib::CPaintManagerUI& pm = wnd.PaintManager();
    auto find = [&](const std::wstring& name) { return pm.FindControl(name.c_str()); };
    for (std::wstring picker : {L"lang_src", L"lang_dst"}) {
      auto* combo = dynamic_cast<DuiLib::CComboUI*>(find(picker));
      ASSERT_NE(combo, nullptr);
      EXPECT_NE(dynamic_cast<DuiLib::CContainerUI*>(find(picker + L"_status")), nullptr);
      EXPECT_NE(find(picker + L"_status_icon"), nullptr);
      EXPECT_NE(dynamic_cast<DuiLib::CLabelUI*>(find(picker + L"_status_name")), nullptr);
      ASSERT_GT(combo->GetCount(), 0);
      for (int i = 0; i < combo->GetCount(); ++i) {
        auto* item = dynamic_cast<DuiLib::CListLabelElementUI*>(combo->GetItemAt(i));
        ASSERT_NE(item, nullptr);
        std::wstring code = item->GetUserData().GetData();
        bool known = false;
        for (std::size_t l = 0; l < kLanguageCount; ++l) {
          const std::string name = kLanguages[l].code;
          known = known || code == std::wstring(name.begin(), name.end());
        }
        EXPECT_TRUE(known) << "item " << i << " of a picker has an unknown code";
        EXPECT_FALSE(item->GetBkImage().IsEmpty()) << "item " << i << " has no badge";
      }
    }
  });
}

// Written out instead of using CheckWindow, because this window needs Uninit between the checks
// and DestroyWindow.
TEST_F(SkinTest, ResultWindow) {
  test::LogCapture log;
  ResultWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"skin", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
  ExpectControls(wnd.PaintManager(), {{L"result_image", nullptr},
                                      {L"result_clip", nullptr},
                                      {L"result_mask", nullptr},
                                      {L"result_mask_border", nullptr}});
  EXPECT_EQ(log.Text().find("[warning]"), std::string::npos) << log.Text();
  // Stops the translation worker that creating the window started.
  wnd.Uninit();
  DestroyWindow(wnd.GetHWND());
}

}  // namespace
