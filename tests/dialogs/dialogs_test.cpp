// The main window's dialogs as real windows: their skins and looks, the version check against
// the service stand-in, the shortcut recorder with a combination held by this test, the
// subtitle-style choices and the results of the small prompts.
#include "dialog_env.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/browser_log.h"
#include "accounts/stand_in_control.h"
#include "compat/duilib/duilib.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "support/stand_in.h"
#include "logic/user_manager.h"
#include "ui/common_msgbox_wnd.h"
#include "ui/login_wnd.h"
#include "ui/main_contact_wnd.h"
#include "ui/main_effect_wnd.h"
#include "ui/main_hotkey_wnd.h"
#include "ui/main_login_wnd.h"
#include "ui/main_logout_wnd.h"
#include "ui/main_noupdate_wnd.h"
#include "ui/main_settings_wnd.h"
#include "ui/main_update_wnd.h"
#include "ui/main_user_wnd.h"
#include "ui/main_wnd.h"
#include "ui/ui_dialog.h"
#include "ui_input.h"
#include "utils/kr_env.h"

namespace {

using test::Server;
using test::StandIn;
using test::Pump;
using test::PumpUntil;

// These constants are compared by address further down (`cls == kBox`, `c.window == kUpdate`), so
// a table row must use the constant itself. An equal literal written in its place need not have
// the same address.
const wchar_t kBox[] = L"zavora_common_msgbox_wnd";
const wchar_t kSettings[] = L"zavora_main_settings_wnd";
const wchar_t kUpdate[] = L"zavora_main_update_wnd";
const wchar_t kNoUpdate[] = L"zavora_main_noupdate_wnd";
const wchar_t kHotkey[] = L"zavora_main_shortcut_wnd";
const wchar_t kEffect[] = L"zavora_main_effect_wnd";

// The dialogs run in this process, so a test can go from a window handle to the dialog object and
// read its controls directly. The handle must belong to a UiDialog.
DuiLib::CPaintManagerUI& Pm(HWND wnd) { return test::WindowObject<UiDialog>(wnd)->PaintManager(); }

DuiLib::CControlUI* Find(HWND wnd, const wchar_t* name) { return Pm(wnd).FindControl(name); }

// The click goes to the centre of the control as real mouse input would, not as a call into the
// dialog. The ASSERT only leaves this function: after a missing control the caller carries on, and
// a dialog that this click should have closed stays open.
void Click(HWND wnd, const wchar_t* name) {
  DuiLib::CControlUI* c = Find(wnd, name);
  ASSERT_NE(c, nullptr) << "no control in the skin";
  test::ClickAt(test::ControlCenter(wnd, c));
}

// A control that is absent gives "<missing>", so it cannot pass for one whose text is empty, which
// several checks expect.
std::wstring TextOf(HWND wnd, const wchar_t* name) {
  DuiLib::CControlUI* c = Find(wnd, name);
  return c ? c->GetText().GetData() : L"<missing>";
}

// A window that exists but is hidden counts as not shown, so callers can use this both to wait for
// a window to appear and to wait for it to go.
HWND Shown(const wchar_t* cls) {
  HWND w = FindWindowW(cls, nullptr);
  return w && IsWindowVisible(w) ? w : nullptr;
}

// The picture is taken from the window's screen rectangle, so the window has to be painted and in
// view by then. Messages are pumped while waiting, which means timers of this thread can fire
// inside this call.
void Shot(HWND wnd, const std::wstring& name) {
  // A window that was only just shown may not have reached the screen yet.
  Pump(150);
  UpdateWindow(wnd);
  RECT rc;
  GetWindowRect(wnd, &rc);
  EXPECT_FALSE(test::Capture(rc).Save(L"dialog_" + name + L".bmp").empty());
}

// Key events in the given order: a positive code presses, a negative one releases.
void Keys(std::initializer_list<int> events) {
  std::vector<INPUT> in;
  for (int e : events) {
    INPUT i = {};
    i.type = INPUT_KEYBOARD;
    // The sign only carries the direction and the key code is the absolute value: -'Q' becomes the
    // key Q with KEYEVENTF_KEYUP.
    i.ki.wVk = static_cast<WORD>(e < 0 ? -e : e);
    if (e < 0) i.ki.dwFlags = KEYEVENTF_KEYUP;
    in.push_back(i);
  }
  // Injected keys go to whichever window has the keyboard focus, not to a window named here, so
  // callers bring theirs to the front first.
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

// A timer on this thread that keeps calling `step` (also inside modal loops) until it returns
// true.
std::function<bool()> g_step;
// Zero means that no timer is running. The timer belongs to the thread and not to a window, so its
// id is the one SetTimer returned and KillTimer needs exactly that.
UINT_PTR g_stepTimer = 0;
// RunDialog blocks its caller until the dialog closes, but its modal loop still dispatches this
// thread's timer messages. That is how a test gets to act while the dialog is up.
void CALLBACK OnStep(HWND, UINT, UINT_PTR, DWORD) {
  // A step pumps messages itself, through Shot and Pump, and a pump of 300 ms spans about ten
  // timer periods. Without this flag a nested tick would run the same step again before it had
  // moved its stage on.
  static bool busy = false;
  if (busy || !g_step) return;
  busy = true;
  bool finished = g_step();
  busy = false;
  // The function is dropped only after it has returned, because assigning to g_step destroys the
  // closure. For the same reason a step must not call Steps itself.
  if (finished) {
    KillTimer(nullptr, g_stepTimer);
    g_stepTimer = 0;
    g_step = nullptr;
  }
}
// There is one step at a time: a second call replaces the first and keeps a timer that is already
// running. Steps usually capture the test's locals by reference, so they may run only while those
// locals exist. It has to be called before RunDialog, which does not return until the dialog is
// closed.
void Steps(std::function<bool()> step) {
  g_step = std::move(step);
  if (!g_stepTimer) g_stepTimer = SetTimer(nullptr, 0, 30, OnStep);
}

using DialogsTest = test::WindowTest;

// Each ASCII brace becomes its full-width form in place, so the text reads the same and keeps its
// length while the toolkit's markup, which starts at "{", finds nothing to open. All other
// characters, the address included, stay as they are.
TEST(MarkupPlainTest, BracesOfServerTextCannotOpenTags) {
  EXPECT_EQ(MarkupPlain(L"维护{b}中{/b}{a http://x}"), L"维护｛b｝中｛/b｝｛a http://x｝");
  EXPECT_EQ(MarkupPlain(L""), L"");
  EXPECT_EQ(MarkupPlain(L"plain"), L"plain");
}

// Every dialog: its skin builds with the controls its class uses, it looks like the product
// (screenshot kept), and its close button ends the modal run with the table's result.
TEST_F(DialogsTest, EveryDialogBuildsItsSkinAndClosesWithItsResult) {
  // `closeBy` is the control whose click ends the run, which is not always "close": the contact
  // window is ended by "qq" and the sign-in prompt by "now", the one row that expects 0.
  struct Case {
    const wchar_t* cls;
    std::vector<const wchar_t*> controls;
    std::function<bool(UINT*)> run;
    const wchar_t* closeBy;
    UINT result;
  };
  // The argument is a null pointer used only for its type. It lets one lambda produce a runner for
  // each dialog class, because RunDialog needs the class as a template argument; the pointer is
  // never dereferenced.
  auto run = [](auto* tag, const wchar_t* title) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [title](UINT* r) { return RunDialog<T>(nullptr, title, "test", r); };
  };
  const Case cases[] = {
      {L"zavora_main_settings_wnd", {L"ver", L"protocol", L"policy", L"check", L"close"},
       run((MainSettingsWnd*)nullptr, L"Zavora翻译-设置"), L"close", 1},
      {L"zavora_main_noupdate_wnd", {L"ver", L"ok", L"close"},
       run((MainNoUpdateWnd*)nullptr, L"Zavora翻译-无更新"), L"ok", 1},
      {L"zavora_main_update_wnd", {L"ver", L"info", L"download", L"close"},
       [](UINT* r) {
         // No version reply is involved here, so the window gets its texts from the callback
         // passed last. The description has a line break to show how several lines look in the
         // screenshot.
         return RunDialog<MainUpdateWnd>(nullptr, L"Zavora翻译-有更新", "test", r,
                                         [](MainUpdateWnd& w) {
                                           w.SetVersion("1.3.0", "修复了若干问题\n识别更准确",
                                                        "https://zavora.example/download");
                                         });
       },
       L"close", 1},
      {L"zavora_main_shortcut_wnd",
       {L"translate", L"translate_invalid", L"region", L"region_invalid", L"close"},
       run((MainHotKeyWnd*)nullptr, L"Zavora翻译-快捷键"), L"close", 1},
      {L"zavora_main_effect_wnd",
       {L"size_middle", L"size_big", L"color_white", L"color_black", L"cover", L"uncover",
        L"close"},
       run((MainEffectWnd*)nullptr, L"Zavora翻译-效果"), L"close", 1},
      {L"zavora_main_user_wnd", {L"nick", L"id", L"logout", L"close"},
       run((MainUserWnd*)nullptr, L"Zavora翻译-信息"), L"close", 1},
      {L"zavora_main_logout_wnd", {L"ok", L"cancel", L"close"},
       run((MainLogoutWnd*)nullptr, L"Zavora翻译-信息"), L"cancel", 1},
      {L"zavora_main_contact_wnd", {L"qq", L"close"},
       run((MainContactWnd*)nullptr, L"Zavora翻译-联系"), L"qq", 1},
      {L"zavora_main_login_wnd", {L"now", L"later", L"close"},
       run((MainLoginWnd*)nullptr, L"Zavora翻译-登录提示"), L"now", 0},
  };
  for (const Case& c : cases) {
    std::wstring cls = c.cls;
    SCOPED_TRACE(std::string(cls.begin(), cls.end()));
    // A new capture for each row ties a warning to the dialog that caused it.
    test::LogCapture log;
    bool shown = false;
    // The watcher is set up before the run because c.run blocks. Its callback does all the checks
    // and the screenshot first and clicks last, since that click takes the window away.
    test::WhenShown(c.cls, [&](HWND wnd) {
      shown = true;
      for (const wchar_t* name : c.controls) {
        // The name is a wide string, so a failure prints its length instead: 4 points to "info", 8
        // to "download".
        EXPECT_NE(Find(wnd, name), nullptr) << std::wstring(name).size();
      }
      // The dialogs are run with a null parent, so they must have no owner. The tool window style
      // keeps them out of the taskbar.
      EXPECT_EQ(GetWindow(wnd, GW_OWNER), nullptr);
      EXPECT_TRUE(GetWindowLongPtrW(wnd, GWL_STYLE) & WS_POPUP);
      EXPECT_TRUE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
      Shot(wnd, cls.substr(std::wstring(L"zavora_main_").size()));
      Click(wnd, c.closeBy);
    });
    // No row expects 99, so a run that never sets its result fails the comparison.
    UINT result = 99;
    EXPECT_TRUE(c.run(&result));
    EXPECT_TRUE(shown);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(log.Text().find("[warning]"), std::string::npos) << log.Text();
  }
}

TEST_F(DialogsTest, SettingsWindowShowsTheVersionAndTheProfileTheSignedOutState) {
  std::wstring ver, nick, id;
  // Starts as the opposite of what is expected, so the check passes only if the callback really
  // read the control. The texts are copied out in the same way because the controls are gone once
  // the run ends.
  bool logoutVisible = true;
  test::WhenShown(kSettings, [&](HWND wnd) {
    ver = TextOf(wnd, L"ver");
    Click(wnd, L"close");
  });
  RunDialog<MainSettingsWnd>(nullptr, L"Zavora翻译-设置", "test");
  std::string v = kr::VersionString();
  EXPECT_EQ(ver, L"版本信息：" + std::wstring(v.begin(), v.end()));

  test::WhenShown(L"zavora_main_user_wnd", [&](HWND wnd) {
    nick = TextOf(wnd, L"nick");
    id = TextOf(wnd, L"id");
    logoutVisible = Find(wnd, L"logout")->IsVisible();
    Click(wnd, L"close");
  });
  RunDialog<MainUserWnd>(nullptr, L"Zavora翻译-信息", "test");
  EXPECT_EQ(nick, L"");
  // Nobody is signed in, so the nickname is empty and the id line is left with its prefix alone.
  EXPECT_EQ(id, L"ID: ");
  EXPECT_FALSE(logoutVisible);
}

// The version check: which window the reply opens, and a box for every failure. Once a malformed
// reply said "no update" and a non-zero code or a transport failure said nothing.
TEST_F(DialogsTest, VersionReplyOpensTheUpdateOrNoUpdateWindowOrAFailureBox) {
  test::ApiBase api(StandIn::ApiBase(Server::kHttps));
  const int64_t local = kr::VersionNumber();
  const std::string newer = std::to_string(local + 1);
  auto reply = [](const nlohmann::json& code) {
    return nlohmann::json{{"code", 0},
                          {"msg", "ok"},
                          {"data",
                           {{"versionName", "9.9.9"},
                            {"versionCode", code},
                            {"desc", "新版本：识别更快 {b}"},
                            {"downloadUrl", "https://zavora.example/download"}}}};
  };
  struct Case {
    const char* name;
    nlohmann::json scenario;
    const wchar_t* window;    // the class that appears first
    bool settingsStaysOpen;  // after that window has closed
    const wchar_t* boxText;  // the failure box's text (when window is the box)
  };
  nlohmann::json noName = reply(newer);
  noName["data"].erase("versionName");
  // A newer version under another reply code.
  auto codeAs = [&](const nlohmann::json& code) {
    nlohmann::json j = reply(newer);
    j["code"] = code;
    return j;
  };
  const Case cases[] = {
      {"newer as text", {{"json", reply(newer)}}, kUpdate, false, nullptr},
      {"newer as number", {{"json", reply(local + 1)}}, kUpdate, false, nullptr},
      {"newer as float", {{"json", reply(static_cast<double>(local + 1) + 0.9)}}, kUpdate, false,
       nullptr},
      {"newer with letters after", {{"json", reply(newer + "abc")}}, kUpdate, false, nullptr},
      {"equal", {{"json", reply(std::to_string(local))}}, kNoUpdate, false, nullptr},
      {"zero", {{"json", reply("0")}}, kNoUpdate, false, nullptr},
      {"empty text", {{"json", reply("")}}, kNoUpdate, false, nullptr},
      {"letters", {{"json", reply("abc")}}, kNoUpdate, false, nullptr},
      {"negative", {{"json", reply(-local - 1)}}, kNoUpdate, false, nullptr},
      {"dotted", {{"json", reply("1.2.3")}}, kNoUpdate, false, nullptr},
      {"server code 5",
       {{"json", {{"code", 5}, {"msg", "维护中{b}"}, {"data", nlohmann::json::object()}}}},
       kBox, false, L"检查更新失败：维护中｛b｝"},
      {"no versionName", {{"json", noName}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"versionCode of another type", {{"json", reply(nlohmann::json::array())}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"versionCode beyond 64 bits", {{"json", reply(1e30)}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"versionCode below 64 bits", {{"json", reply(-1e30)}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"code 0.5 is not success", {{"json", codeAs(0.5)}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"code beyond int", {{"json", codeAs(4294967296LL)}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"code as text", {{"json", codeAs("0")}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"code 0.0 is success", {{"json", codeAs(0.0)}}, kUpdate, false, nullptr},
      {"syntax error", {{"body", "{\"code\": 0,"}}, kBox, false,
       L"检查更新失败，无法识别服务器返回的版本信息"},
      {"status 500", {{"status", 500}}, kBox, true, L"检查更新失败，请检查网络后重试"},
      {"empty body", {{"body", ""}}, kBox, true, L"检查更新失败，服务器没有返回版本信息"},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
    nlohmann::json scenario = c.scenario;
    scenario["path"] = "/app/update";
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, scenario));
    std::wstring first, boxText, updateVer, updateInfo;
    bool settingsVisibleAfter = false;
    int stage = 0;
    Steps([&] {
      HWND settings = Shown(kSettings);
      if (stage == 0 && settings) {
        Click(settings, L"check");
        stage = 1;
        return false;
      }
      if (stage == 1) {
        for (const wchar_t* cls : {kUpdate, kNoUpdate, kBox}) {
          HWND w = Shown(cls);
          if (!w) continue;
          first = cls;
          if (cls == kBox) boxText = TextOf(w, L"msg");
          if (cls == kUpdate) {
            updateVer = TextOf(w, L"ver");
            updateInfo = TextOf(w, L"info");
          }
          if (std::string(c.name) == "newer as text" || std::string(c.name) == "server code 5" ||
              std::string(c.name) == "equal") {
            Shot(w, std::wstring(L"version_") + (cls == kBox ? L"failure_box" : cls + 12));
          }
          Click(w, cls == kBox ? L"ok" : L"close");
          stage = 2;
          return false;
        }
        return false;
      }
      if (stage == 2 && !Shown(kUpdate) && !Shown(kNoUpdate) && !Shown(kBox)) {
        Pump(300);
        settingsVisibleAfter = Shown(kSettings) != nullptr;
        if (settingsVisibleAfter) Click(Shown(kSettings), L"close");
        return true;
      }
      return false;
    });
    UINT result = 0;
    ASSERT_TRUE(RunDialog<MainSettingsWnd>(nullptr, L"Zavora翻译-设置", "test", &result));
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(first, c.window);
    EXPECT_EQ(settingsVisibleAfter, c.settingsStaysOpen);
    if (c.boxText) EXPECT_EQ(boxText, c.boxText);
    if (c.window == kUpdate) {
      EXPECT_EQ(updateVer, L"发现新版本：9.9.9");
      EXPECT_EQ(updateInfo, L"新版本：识别更快 ｛b｝");
    }
    EXPECT_EQ(StandIn::RequestsTo(Server::kHttps, "/app/update").size(), 1u);
    // A reply that fails is logged by its size, never whole (it may be megabytes, with line
    // breaks).
    EXPECT_FALSE(log.Contains("versionName")) << log.Text();
    EXPECT_FALSE(log.Contains("{\"code\": 0,")) << log.Text();
    if (c.boxText && std::wstring(c.boxText).find(L"无法识别") != std::wstring::npos) {
      EXPECT_TRUE(log.Contains("json length ")) << log.Text();
    }
  }
}

// Two clicks on "check" before the reply: one request, one result window. Once the second reply
// nested a second OnVersion, which then closed a destroyed window.
TEST_F(DialogsTest, SecondClickOnCheckWhileTheCheckRunsIsIgnored) {
  test::ApiBase api(StandIn::ApiBase(Server::kHttps));
  ASSERT_TRUE(StandIn::Reset(Server::kHttps));
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps,
                                   {{"path", "/app/update"}, {"delay_ms", 800}, {"times", 2}}));
  int results = 0;
  int stage = 0;
  Steps([&] {
    HWND settings = Shown(kSettings);
    if (stage == 0 && settings) {
      Click(settings, L"check");
      Pump(100);
      Click(settings, L"check");
      stage = 1;
      return false;
    }
    HWND w = Shown(kNoUpdate);
    if (stage == 1 && w) {
      ++results;
      Pump(1500);  // a second reply would open a second window meanwhile
      Click(w, L"ok");
      return true;
    }
    return false;
  });
  ASSERT_TRUE(RunDialog<MainSettingsWnd>(nullptr, L"Zavora翻译-设置", "test"));
  EXPECT_EQ(results, 1);
  // The step ends at the first result window, so this count is what proves that the second click
  // sent nothing.
  EXPECT_EQ(StandIn::RequestsTo(Server::kHttps, "/app/update").size(), 1u);
}

// The shortcut window records combinations at the key-up of the letter or digit; a taken one
// (held here by the test's own RegisterHotKey) or a duplicate gets the box; closing writes both.
TEST_F(DialogsTest, HotkeyWindowRecordsKeySequencesAndWritesBothOnClose) {
  // Windows gives a key combination to one holder at a time, so while this registration lasts the
  // dialog's attempt to take CTRL+SHIFT+H fails, just as it would with another program holding it.
  ASSERT_TRUE(RegisterHotKey(nullptr, 77, MOD_CONTROL | MOD_SHIFT, 'H'));
  struct Case {
    const char* name;
    const wchar_t* button;
    std::vector<int> keys;
    // The expected texts describe both buttons after the row, and each row starts from the state
    // the previous one left, so the order of the rows matters.
    const wchar_t* translate;  // the two buttons' texts afterwards
    const wchar_t* region;
    const wchar_t* box;  // the box's text, or null: no box
  };
  // A rejected recording empties only the button's text, and the button gets its shortcut back
  // when another one is clicked. After "q alone" and "ctrl released before q" translate reads "",
  // yet clicking region brings CTRL+ALT+SHIFT+A back, which is why the same keys on region are a
  // duplicate. The last row likewise shows region at ALT+SHIFT+Q again. The modifiers count as
  // they are at the letter's key-up: with CTRL already released, Q stands alone and is refused.
  const Case cases[] = {
      {"ctrl+shift+5", L"translate", {VK_CONTROL, VK_SHIFT, '5', -'5', -VK_SHIFT, -VK_CONTROL},
       L"CTRL+SHIFT+5", L"CTRL+ALT+R", nullptr},
      {"alt+shift+q on region", L"region", {VK_MENU, VK_SHIFT, 'Q', -'Q', -VK_SHIFT, -VK_MENU},
       L"CTRL+SHIFT+5", L"ALT+SHIFT+Q", nullptr},
      {"ctrl+alt+shift+a",
       L"translate",
       {VK_CONTROL, VK_MENU, VK_SHIFT, 'A', -'A', -VK_SHIFT, -VK_MENU, -VK_CONTROL},
       L"CTRL+ALT+SHIFT+A", L"ALT+SHIFT+Q", nullptr},
      {"q alone", L"translate", {'Q', -'Q'}, L"", L"ALT+SHIFT+Q", nullptr},
      {"ctrl released before q", L"translate", {VK_CONTROL, 'Q', -VK_CONTROL, -'Q'}, L"",
       L"ALT+SHIFT+Q", nullptr},
      {"region gets the translate shortcut",
       L"region",
       {VK_CONTROL, VK_MENU, VK_SHIFT, 'A', -'A', -VK_SHIFT, -VK_MENU, -VK_CONTROL},
       L"CTRL+ALT+SHIFT+A", L"", L"快捷键 CTRL+ALT+SHIFT+A 已被占用"},
      {"held by another program", L"translate",
       {VK_CONTROL, VK_SHIFT, 'H', -'H', -VK_SHIFT, -VK_CONTROL}, L"", L"ALT+SHIFT+Q",
       L"快捷键 CTRL+SHIFT+H 已被占用"},
  };
  test::LogCapture log;
  bool ran = false;
  test::WhenShown(kHotkey, [&](HWND wnd) {
    ran = true;
    EXPECT_EQ(TextOf(wnd, L"translate"), L"CTRL+ALT+T");
    EXPECT_EQ(TextOf(wnd, L"region"), L"CTRL+ALT+R");
    EXPECT_FALSE(Find(wnd, L"translate_invalid")->IsVisible());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::wstring boxText;
      if (c.box) {
        // Set up before the keys are sent, because the box opens while they are being handled and
        // has to be closed before the recorder can go on.
        test::WhenShown(kBox, [&](HWND box) {
          boxText = TextOf(box, L"msg");
          if (std::string(c.name) == "held by another program") Shot(box, L"hotkey_taken_box");
          Click(box, L"ok");
        });
      }
      Click(wnd, c.button);
      Pump(150);
      EXPECT_EQ(TextOf(wnd, c.button), L"") << "the clicked button waits with an empty text";
      SetForegroundWindow(wnd);
      // Each event is sent by its own call, in the order of the row, so the recorder sees every
      // press and release as a separate change of the modifiers.
      for (size_t i = 0; i < c.keys.size(); ++i) Keys({c.keys[i]});
      Pump(400);
      EXPECT_EQ(TextOf(wnd, L"translate"), c.translate);
      EXPECT_EQ(TextOf(wnd, L"region"), c.region);
      if (c.box) EXPECT_EQ(boxText, c.box);
      if (!c.box && !TextOf(wnd, c.button).empty()) {
        // Already in the file while the window is open: the tray's exit skips its close.
        std::string slot(c.button, c.button + std::wcslen(c.button));
        // The button's name is also the name of its element in the settings file, and both it and
        // the shortcut are plain ASCII, so copying character by character is enough.
        std::wstring text = TextOf(wnd, c.button);
        std::string tag = "<" + slot + ">" + std::string(text.begin(), text.end()) + "</" + slot +
                          ">";
        std::string file = SettingsFile();
        EXPECT_NE(file.find(tag), std::string::npos) << file;
      }
      if (std::string(c.name) == "ctrl+alt+shift+a") Shot(wnd, L"hotkey_recorded");
    }
    EXPECT_TRUE(log.Contains("translate hot key to string failed"));
    EXPECT_TRUE(log.Contains("hot key is invalid, CTRL+SHIFT+H"));
    // A click elsewhere gives the waiting button its shortcut back.
    Click(wnd, L"translate");
    // Clicking translate has emptied its text again. The click on another control must restore it
    // before the window closes, or the check on the file below would not find CTRL+ALT+SHIFT+A.
    Pump(100);
    Click(wnd, L"translate_invalid");
    test::ClickAt(test::ControlCenter(wnd, Find(wnd, L"close")));
  });
  UINT result = 0;
  ASSERT_TRUE(RunDialog<MainHotKeyWnd>(nullptr, L"Zavora翻译-快捷键", "test", &result));
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, 1u);
  std::string file = SettingsFile();
  EXPECT_NE(file.find("<translate>CTRL+ALT+SHIFT+A</translate>"), std::string::npos) << file;
  EXPECT_NE(file.find("<region>ALT+SHIFT+Q</region>"), std::string::npos) << file;

  // Configured shortcuts: one held by another program gets its warning, one that does not parse
  // is written back empty; the default "ctrl+alt+t" form becomes upper case.
  ConfigManager* config = ConfigManager::Instance();
  config->conf().shortcut().translate("ctrl+shift+h");
  config->conf().shortcut().region("ctrl+nothing");
  config->Flush();
  // Both flags start opposite to their expected values, so neither check can pass unless the
  // callback ran.
  bool warned = false, regionWarned = true;
  std::wstring regionText;
  test::WhenShown(kHotkey, [&](HWND wnd) {
    warned = Find(wnd, L"translate_invalid")->IsVisible();
    regionWarned = Find(wnd, L"region_invalid")->IsVisible();
    regionText = TextOf(wnd, L"region");
    Shot(wnd, L"hotkey_conflict");
    Click(wnd, L"close");
  });
  ASSERT_TRUE(RunDialog<MainHotKeyWnd>(nullptr, L"Zavora翻译-快捷键", "test"));
  EXPECT_TRUE(warned);
  EXPECT_FALSE(regionWarned);
  // The placeholder is only displayed: the file gets an empty element, not this text. An unset
  // shortcut is no conflict either, so it shows no warning.
  EXPECT_EQ(regionText, L"未设置") << "the skin's placeholder";
  file = SettingsFile();
  // The warning does not cost the user the shortcut: a combination held elsewhere is kept and only
  // written in upper case.
  EXPECT_NE(file.find("<translate>CTRL+SHIFT+H</translate>"), std::string::npos) << file;
  EXPECT_NE(file.find("<region/>"), std::string::npos) << file;
  UnregisterHotKey(nullptr, 77);
}

// A shortcut window whose skin cannot be built never read the settings: the stored shortcuts
// stay. Once its empty slots were written over both of them.
TEST_F(DialogsTest, HotkeyWindowWhoseSkinCannotBeBuiltKeepsTheStoredShortcuts) {
  ConfigManager* config = ConfigManager::Instance();
  config->conf().shortcut().translate("CTRL+SHIFT+7");
  config->conf().shortcut().region("ALT+SHIFT+8");
  config->Flush();
  // The mark is added after Flush, which would have removed it. Comparing the whole file later
  // then catches even a rewrite with unchanged values.
  const std::string marked = MarkSettingsFile();
  test::LogCapture log;
  {
    test::ScratchDir noSkins;
    // The resource path is shared by the whole toolkit, so it points at the empty folder for this
    // one run and is put back at once for the tests that follow.
    DuiLib::CPaintManagerUI::SetResourcePath(noSkins.path().c_str());
    RunDialog<MainHotKeyWnd>(nullptr, L"Zavora翻译-快捷键", "test");
    DuiLib::CPaintManagerUI::SetResourcePath(test::ResourceDir().c_str());
  }
  int code = -1;
  // Takes the quit message off this thread's queue. Left there, it would end the next message
  // loop, such as PumpUntil, at its first look.
  EXPECT_TRUE(test::TakeQuitMessage(&code)) << "the failed skin ends the run with quit";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log.Contains("skin main/hotkey.xml cannot be built")) << log.Text();
  EXPECT_EQ(SettingsFile(), marked) << "the settings file was rewritten";
  // The values in memory matter as much as the file, since the next flush would write them out.
  auto lock = config->Lock();
  EXPECT_EQ(config->conf().shortcut().translate(), "CTRL+SHIFT+7");
  EXPECT_EQ(config->conf().shortcut().region(), "ALT+SHIFT+8");
}

// The subtitle-style window shows the stored choice and writes only a real change. Once it showed
// the skin's selection and wrote on every focus change.
TEST_F(DialogsTest, EffectWindowShowsTheStoredChoiceAndWritesOnlyAChange) {
  ConfigManager* config = ConfigManager::Instance();
  // Stored values are the opposite of what is chosen later, so "middle" and "white" in the final
  // file can only come from the clicks.
  config->conf().effect().size("big");
  config->conf().effect().color("black");
  config->Flush();
  const std::string marked = MarkSettingsFile();
  std::map<std::wstring, bool> selected;
  std::string afterOpen, afterFocusOnly, afterCover;
  test::WhenShown(kEffect, [&](HWND wnd) {
    for (const wchar_t* o : {L"size_middle", L"size_big", L"color_white", L"color_black",
                             L"cover", L"uncover"}) {
      // Read before any click, so this is what the window made of the stored settings.
      selected[o] = static_cast<DuiLib::COptionUI*>(Find(wnd, o))->IsSelected();
    }
    Shot(wnd, L"effect_stored");
    afterOpen = SettingsFile();
    // Focus onto the option that is already chosen: nothing changes, nothing is written.
    Click(wnd, L"size_big");
    Pump(200);
    afterFocusOnly = SettingsFile();
    Click(wnd, L"cover");
    Pump(200);
    afterCover = SettingsFile();
    // These are the first real changes. The file is checked for them after the run, once the
    // window has closed.
    Click(wnd, L"size_middle");
    Pump(200);
    Click(wnd, L"color_white");
    Pump(200);
    Click(wnd, L"close");
  });
  ASSERT_TRUE(RunDialog<MainEffectWnd>(nullptr, L"Zavora翻译-效果", "test"));
  EXPECT_FALSE(selected[L"size_middle"]);
  EXPECT_TRUE(selected[L"size_big"]);
  EXPECT_FALSE(selected[L"color_white"]);
  EXPECT_TRUE(selected[L"color_black"]);
  EXPECT_TRUE(selected[L"uncover"]);
  EXPECT_FALSE(selected[L"cover"]);
  EXPECT_EQ(afterOpen, marked);
  EXPECT_EQ(afterFocusOnly, marked);
  EXPECT_EQ(afterCover, marked) << "cover and uncover belong to no setting";
  std::string file = SettingsFile();
  EXPECT_NE(file.find("<size>middle</size>"), std::string::npos) << file;
  EXPECT_NE(file.find("<color>white</color>"), std::string::npos) << file;
}

// The prompts' results as the user closes them, and a refused sign-out keeps the confirmation
// open with a box (the account manager is not running here). Once "ok" closed it as if the user
// had been signed out.
TEST_F(DialogsTest, PromptResultsAndARefusedSignOut) {
  struct Case {
    const wchar_t* cls;
    const wchar_t* button;  // null: Alt+F4
    UINT result;
  };
  // Only "now" gives 0; every other way out of these prompts, Alt+F4 included, gives 1. The
  // sign-out prompt's "ok" is left to the second half because it does not close the window here.
  const Case cases[] = {
      {L"zavora_main_login_wnd", L"now", 0},     {L"zavora_main_login_wnd", L"later", 1},
      {L"zavora_main_login_wnd", L"close", 1},   {L"zavora_main_logout_wnd", L"cancel", 1},
      {L"zavora_main_logout_wnd", L"close", 1},  {L"zavora_main_contact_wnd", L"close", 1},
      {L"zavora_main_login_wnd", nullptr, 1},    {L"zavora_main_logout_wnd", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button ? "button" : "alt+f4");
    bool pressed = false;
    test::WhenShown(c.cls, [&](HWND wnd) {
      if (c.button) {
        Click(wnd, c.button);
        return;
      }
      // Alt+F4 once counted as the prompt's first button: "sign in now", "signed out".
      SetForegroundWindow(wnd);
      Pump(100);
      // Recorded before the keys are sent: Alt+F4 acts on the window in front, so a result of 1
      // says something about the prompt only if the prompt was that window.
      pressed = GetForegroundWindow() == wnd;
      Keys({VK_MENU, VK_F4, -VK_F4, -VK_MENU});
    });
    UINT result = 99;
    if (std::wstring(c.cls) == L"zavora_main_login_wnd") {
      RunDialog<MainLoginWnd>(nullptr, L"Zavora翻译-登录提示", "test", &result);
    } else if (std::wstring(c.cls) == L"zavora_main_logout_wnd") {
      RunDialog<MainLogoutWnd>(nullptr, L"Zavora翻译-信息", "test", &result);
    } else {
      RunDialog<MainContactWnd>(nullptr, L"Zavora翻译-联系", "test", &result);
    }
    EXPECT_EQ(result, c.result);
    if (!c.button) {
      EXPECT_TRUE(pressed) << "the prompt was not in front for Alt+F4";
      // If Alt+F4 had counted as "ok", the sign-out would have been tried and refused, leaving
      // this box behind.
      EXPECT_EQ(FindWindowW(kBox, nullptr), nullptr) << "the sign-out ran";
    }
  }

  std::wstring boxText;
  bool confirmStillOpen = false;
  test::WhenShown(L"zavora_main_logout_wnd", [&](HWND wnd) {
    // The watchers follow the expected path: "ok" on the prompt, the refusal box, "ok" on the box,
    // then the prompt again, closed by "cancel". The box's watcher must exist before "ok" is
    // clicked, and the last one is set only when the box has been answered.
    test::WhenShown(kBox, [&](HWND box) {
      boxText = TextOf(box, L"msg");
      Shot(box, L"logout_refused_box");
      Click(box, L"ok");
      test::WhenShown(L"zavora_main_logout_wnd", [&](HWND w) {
        confirmStillOpen = true;
        Click(w, L"cancel");
      });
    });
    Click(wnd, L"ok");
  });
  UINT result = 99;
  RunDialog<MainLogoutWnd>(nullptr, L"Zavora翻译-信息", "test", &result);
  EXPECT_EQ(boxText, L"退出登录失败，请稍后重试");
  // The result alone would not show on which click the prompt closed. This flag is set only if the
  // prompt was still there after the box.
  EXPECT_TRUE(confirmStillOpen);
  EXPECT_EQ(result, 1u);
}

// A megabyte of UTF-8 in words, as a service text at its worst.
std::string MegabyteText() {
  std::string text;
  while (text.size() < 1000000) text += "很长的服务消息 a long service message ";
  return text;
}

// The shown form of a megabyte text: capped, ending in the ellipsis.
void ExpectCapped(const std::wstring& shown) {
  EXPECT_LE(shown.size(), kServiceTextMax + 20) << "the text was not capped";
  EXPECT_NE(shown.find(L"\u2026"), std::wstring::npos);
  EXPECT_NE(shown.find(L"很长的服务消息"), std::wstring::npos) << "the text's beginning is lost";
}

// Every reply that carries a service text for the user, with a megabyte of it: the box or
// window appears within a second, shows the text capped, and closes on a real click. Once a
// megabyte took minutes to lay out, with the window frozen meanwhile.
TEST_F(DialogsTest, AMegabyteOfServiceTextNeverFreezesAWindow) {
  test::ApiBase api(StandIn::ApiBase(Server::kHttp));
  const std::string big = MegabyteText();
  const nlohmann::json refused = {{"code", 40100}, {"msg", big}, {"data", nlohmann::json::object()}};
  nlohmann::json update = {{"code", 0},
                           {"msg", "ok"},
                           {"data",
                            {{"versionName", big},
                             {"versionCode", std::to_string(kr::VersionNumber() + 1)},
                             {"desc", big},
                             {"downloadUrl", "https://zavora.example/download"}}}};
  const nlohmann::json profile = {
      {"code", 0}, {"msg", "ok"}, {"data", {{"userId", 7}, {"nickname", big}}}};

  LoginWnd* login = LoginWnd::Instance();
  if (!login->GetHWND()) {
    ASSERT_NE(login->Create(nullptr, L"Zavora翻译-登录", WS_POPUP, 0), nullptr);
    login->CenterWindow();
  }
  MainWnd main;
  ASSERT_NE(main.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  main.CenterWindow();
  main.ShowWindow(true, false);
  UserManager* users = UserManager::Instance();
  users->AddListener(login->GetHWND());
  users->AddListener(main.GetHWND());
  users->Open();
  auto mainControl = [&](const wchar_t* name) { return main.PaintManager().FindControl(name); };
  auto loginControl = [&](const wchar_t* name) { return login->PaintManager().FindControl(name); };

  struct Case {
    const char* name;
    const char* path;
    nlohmann::json reply;
    std::function<void()> start;  // what the user does; the clock starts with it
    const wchar_t* window;        // the box or window with the text
    const wchar_t* text;          // its control that shows the text
    const wchar_t* close;         // its button that closes it
  };
  ULONGLONG started = 0;
  const Case* current = nullptr;
  std::function<void(HWND)> onShown;  // for the window of the current case
  auto openSettingsAndCheck = [&] {
    test::WhenShown(kSettings, [&](HWND settings) {
      started = GetTickCount64();
      Click(settings, L"check");
      test::WhenShown(current->window, onShown);
    });
    RunDialog<MainSettingsWnd>(main.GetHWND(), L"Zavora翻译-设置", "test");
  };
  const Case cases[] = {
      {"sign-in failure", "/user/info", refused,
       [&] {
         started = GetTickCount64();
         users->LoginToken("long-text-token");
       },
       kBox, L"msg", L"ok"},
      {"code failure", "/sms/send/code", refused,
       [&] {
         login->ShowWindow(true, true);
         Pump(200);
         loginControl(L"phone")->SetText(L"13800138000");
         started = GetTickCount64();
         test::ClickAt(test::ControlCenter(login->GetHWND(), loginControl(L"gencode")));
       },
       kBox, L"msg", L"ok"},
      {"version message", "/app/update", refused, openSettingsAndCheck, kBox, L"msg", L"ok"},
      {"update description", "/app/update", update, openSettingsAndCheck, kUpdate, L"info",
       L"close"},
      {"update name", "/app/update", update, openSettingsAndCheck, kUpdate, L"ver", L"close"},
      {"nickname", "/user/info", profile,
       [&] {
         ASSERT_TRUE(users->LoginToken("long-nickname-token"));
         ASSERT_TRUE(PumpUntil([&] { return mainControl(L"nick")->IsVisible(); }));
         ExpectCapped(mainControl(L"nick")->GetText().GetData());
         started = GetTickCount64();
         test::ClickAt(test::ControlCenter(main.GetHWND(), mainControl(L"nick")));
       },
       L"zavora_main_user_wnd", L"nick", L"close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, {{"path", c.path}, {"json", c.reply}}));
    std::wstring shown;
    ULONGLONG appeared = 0;
    HWND window = nullptr;
    current = &c;
    onShown = [&](HWND w) {
      UpdateWindow(w);
      appeared = GetTickCount64();
      window = w;
      shown = TextOf(w, c.text);
      Shot(w, std::wstring(L"long_text_") + std::wstring(c.name, c.name + strlen(c.name)));
      Click(w, c.close);
    };
    test::WhenShown(c.window, onShown);
    started = 0;
    c.start();
    EXPECT_TRUE(PumpUntil([&] { return window != nullptr && !IsWindow(window); }))
        << "no window, or it did not close on a click";
    test::WhenShown(c.window, [](HWND) {});
    ASSERT_NE(appeared, 0u);
    ASSERT_NE(started, 0u);
    std::printf("%s: shown after %llu ms\n", c.name, appeared - started);
    EXPECT_LT(appeared - started, 1000u) << "the window took " << appeared - started << " ms";
    ExpectCapped(shown);
    KillTimer(login->GetHWND(), LoginWnd::kCountdownTimer);
    users->Logout("next case");
    Pump(300);
  }

  // The home notice's title, fetched at start: the main window opens at once and answers.
  ASSERT_TRUE(StandIn::Reset(Server::kHttp));
  nlohmann::json action = {{"type", "web"}, {"params", {{"url", "https://zavora.example/n"}}}};
  ASSERT_TRUE(StandIn::AddScenario(
      Server::kHttp,
      {{"path", "/banner/list"},
       {"json",
        {{"code", 0},
         {"msg", "ok"},
         {"data",
          {{"banners",
            {{{"bannerCode", "home_notice_1"}, {"title", big}, {"action", action.dump()}}}}}}}}}));
  ASSERT_TRUE(ConfigManager::Instance()->Init());
  ULONGLONG start = GetTickCount64();
  MainWnd noticed;
  ASSERT_NE(noticed.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  noticed.CenterWindow();
  noticed.ShowWindow(true, true);
  UpdateWindow(noticed.GetHWND());
  std::printf("notice: shown after %llu ms\n", GetTickCount64() - start);
  EXPECT_LT(GetTickCount64() - start, 1000u);
  auto* notice = noticed.PaintManager().FindControl(L"notice");
  EXPECT_LE(notice->GetText().GetLength(), static_cast<int>(kServiceTextMax) + 100);
  EXPECT_NE(std::wstring(notice->GetText().GetData()).find(L"\u2026"), std::wstring::npos);
  bool settingsShown = false;
  test::WhenShown(kSettings, [&](HWND settings) {
    settingsShown = true;
    Click(settings, L"close");
  });
  test::ClickAt(test::ControlCenter(noticed.GetHWND(), noticed.PaintManager().FindControl(L"settings")));
  EXPECT_TRUE(PumpUntil([&] { return settingsShown && !Shown(kSettings); }))
      << "the main window did not answer a click";
  Shot(noticed.GetHWND(), L"long_text_notice");
  noticed.UninitTray();
  DestroyWindow(noticed.GetHWND());
  users->Close();
  login->ShowWindow(false);
  main.UninitTray();
  DestroyWindow(main.GetHWND());
}

// A scanned QR sign-in whose profile cannot be fetched: the phone already says "signed in", so
// the main window says why this client is not, in a box. Once such a failure came with an empty
// text and no box at all.
TEST_F(DialogsTest, AScannedQrSignInWhoseProfileFailsShowsABox) {
  test::ApiBase api(StandIn::ApiBase(Server::kHttp));
  test::BrowserLog browser;
  MainWnd main;
  ASSERT_NE(main.Create(nullptr, L"Zavora翻译-主窗口", WS_POPUP, 0), nullptr);
  main.CenterWindow();
  main.ShowWindow(true, false);
  UserManager* users = UserManager::Instance();
  users->AddListener(main.GetHWND());
  users->Open();
  const struct {
    const char* name;
    nlohmann::json options;
    nlohmann::json scenario;
  } cases[] = {
      {"empty user id", {{"qr_pending_polls", 0}, {"user_id", ""}}, nullptr},
      {"server error", {{"qr_pending_polls", 0}}, {{"path", "/user/info"}, {"preset", "http_500"}}},
      {"no reply", {{"qr_pending_polls", 0}}, {{"path", "/user/info"}, {"preset", "drop"}}},
      {"not JSON", {{"qr_pending_polls", 0}}, {{"path", "/user/info"}, {"preset", "malformed_json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(test::SetOptions(Server::kHttp, c.options));
    if (!c.scenario.is_null()) ASSERT_TRUE(StandIn::AddScenario(Server::kHttp, c.scenario));
    std::wstring text;
    bool closed = false;
    test::WhenShown(kBox, [&](HWND box) {
      text = TextOf(box, L"msg");
      if (&c == cases) Shot(box, L"qr_profile_failure_box");
      Click(box, L"ok");
      closed = true;
    });
    ASSERT_TRUE(users->LoginWechat());
    auto done = [&] { return closed && !Shown(kBox); };
    // The first poll comes two seconds after the page opened.
    for (int i = 0; i < 4 && !done(); ++i) PumpUntil(done);
    test::WhenShown(kBox, [](HWND) {});
    EXPECT_TRUE(done()) << "no box";
    EXPECT_EQ(text, L"无法获取用户信息，请稍后再试");
    EXPECT_EQ(users->GetUser().loginType, kLoginTypeNone);
  }
  users->Close();
  main.UninitTray();
  DestroyWindow(main.GetHWND());
}

}  // namespace
