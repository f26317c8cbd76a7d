// ConfigManager::Init against real files and the service stand-in over HTTPS: the server
// settings and the home notice, and which requests are made.

#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config_manager.h"
#include "support/log_capture.h"
#include "support/stand_in.h"
#include "test_files.h"
#include "utils/kr_string.h"

namespace {

using test::Server;
using test::StandIn;

class ConfigService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
    store_.SetFolder(dir_.path());
  }
  std::wstring File() const { return dir_.File(L"zavora.xml"); }

  // trans_config travels as JSON text inside the JSON reply, so dump() is needed here and the
  // reader parses twice: {"paragraph_parse":1} arrives as a string value, not as an object.
  static nlohmann::json ConfigReply(const nlohmann::json& transConfig) {
    return {{"code", 0},
            {"msg", "ok"},
            {"data", {{"config", {{"qq_kefu", "1"}, {"trans_config", transConfig.dump()}}}}}};
  }
  // A reply that switches grouping on, but with this code.
  static nlohmann::json WithCode(const nlohmann::json& code) {
    // The rest of the reply is complete and would turn the flag on, so a false from
    // GetParagraphParse can only come from the code being refused.
    nlohmann::json reply = ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", true}});
    reply["code"] = code;
    return reply;
  }
  static nlohmann::json BannerReply(const nlohmann::json& banners) {
    return {{"code", 0}, {"msg", ""}, {"data", {{"banners", banners}}}};
  }

  test::ScratchDir dir_;
  test::LogCapture log_;
  test::ApiBase api_{StandIn::ApiBase(Server::kHttps)};
  ConfigManager store_;
};

// The folder is empty, so this Init has to write the file, keep the defaults in memory and still
// make both requests.
TEST_F(ConfigService, FirstStartCreatesTheDefaultsAndFetchesTheServerState) {
  ASSERT_TRUE(store_.Init());
  EXPECT_TRUE(test::FileExists(File()));
  EXPECT_EQ(store_.conf().lang().src(), "jap");
  EXPECT_TRUE(store_.GetParagraphParse());
  EXPECT_EQ(store_.NoticeTitle(), "Local service notice");
  EXPECT_EQ(store_.NoticeUrl(), StandIn::Origin(Server::kHttps).replace(8, 9, "127.0.0.1") +
                                    "/page/notice");

  nlohmann::json config = StandIn::RequestsTo(Server::kHttps, "/config/get");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0]["query_dict"]["key"][0], "qq_kefu,trans_config");
  nlohmann::json banner = StandIn::RequestsTo(Server::kHttps, "/banner/list");
  ASSERT_EQ(banner.size(), 1u);
  EXPECT_EQ(banner[0]["query_dict"]["category"][0], "home_notice");
  // Nobody is signed in on a first start, so neither request may carry an Access-Token header, not
  // even an empty one.
  for (const auto& request : {config[0], banner[0]}) {
    bool token = false;
    bool json = false;
    // Headers are recorded as name and value pairs. The flags are or-ed together so that a later
    // header does not overwrite an earlier match.
    for (const auto& h : request["headers"]) {
      token |= h[0] == "Access-Token";
      json |= h[0] == "Content-Type" && h[1] == "application/json";
    }
    EXPECT_FALSE(token) << request.dump();
    EXPECT_TRUE(json) << request.dump();
  }
}

// The text breaks off inside a tag. Init still succeeds on the defaults, but this start skips the
// server altogether, so the server state stays empty.
TEST_F(ConfigService, CutOffFileGivesTheDefaultsAndNoRequest) {
  ASSERT_TRUE(test::WriteFileBytes(File(), "<?xml version=\"1.0\"?><zavora><user><tok"));
  ASSERT_TRUE(store_.Init());
  EXPECT_TRUE(log_.Contains("deserialize config failed, generate default"));
  EXPECT_FALSE(store_.GetParagraphParse());
  EXPECT_EQ(store_.NoticeTitle(), "");
  // empty() is also true for a null JSON value, so the array check keeps a null from passing as
  // "no requests".
  nlohmann::json requests = StandIn::Requests(Server::kHttps);
  EXPECT_TRUE(requests.is_array() && requests.empty()) << requests.dump();

  store_.conf().engine("vertical");
  store_.Flush();
  ConfigManager again;
  again.SetFolder(dir_.path());
  ASSERT_TRUE(again.Init());
  EXPECT_EQ(again.conf().engine(), "vertical");
  EXPECT_EQ(StandIn::RequestsTo(Server::kHttps, "/config/get").size(), 1u);
}

// Each row scripts one /config/get reply. Whole numbers count as booleans (7 is true, 0 is false),
// while 1.5, text and a missing value are errors that leave the flag false. A fault in a
// neighbouring field such as vertical_ocr also keeps a valid paragraph_parse from being taken
// over. The code is judged by its numeric value, so 0.0 succeeds where 0.5 fails, and a refused
// code is logged in full.
TEST_F(ConfigService, ParagraphParseTypes) {
  const struct {
    const char* name;
    nlohmann::json reply;
    bool paragraph;
    const char* log;  // expected error line, "" for none
  } cases[] = {
      {"true", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", true}}), true, ""},
      {"1", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", 1}}), true, ""},
      {"7", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", 7}}), true, ""},
      {"false", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", false}}), false, ""},
      {"0", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", 0}}), false, ""},
      {"1.5", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", 1.5}}), false,
       "type must be boolean, but is number"},
      {"string 1", ConfigReply({{"vertical_ocr", "0"}, {"paragraph_parse", "1"}}), false,
       "type must be boolean, but is string"},
      {"missing", ConfigReply({{"vertical_ocr", "0"}}), false, "type must be boolean, but is null"},
      {"no vertical_ocr", ConfigReply({{"paragraph_parse", true}}), false,
       "type must be string, but is null"},
      {"precise_orc not a string",
       ConfigReply({{"precise_orc", 1}, {"vertical_ocr", "0"}, {"paragraph_parse", true}}), false,
       "type must be string, but is number"},
      {"trans_config not a string",
       {{"code", 0}, {"msg", ""}, {"data", {{"config", {{"trans_config", 5}}}}}}, false,
       "parse json failed with exception, id 302"},
      {"trans_config not JSON",
       {{"code", 0}, {"msg", ""}, {"data", {{"config", {{"trans_config", "{nope"}}}}}}, false,
       "parse json failed with exception, byte "},
      {"no msg", {{"code", 0}, {"data", {}}}, false, "type must be string, but is null"},
      {"code not 0", {{"code", 3}, {"msg", "refused"}}, false,
       "request config failed, code 3, msg refused"},
      // Codes that once read as 0, that is success, by a plain conversion to int.
      {"code 2^32", WithCode(4294967296LL), false, "request config failed, code 4294967296, msg ok"},
      {"code 0.5", WithCode(0.5), false, "request config failed, code 0.5, msg ok"},
      {"code false", WithCode(false), false, "request config failed, code false, msg ok"},
      {"code -2^63", WithCode(INT64_MIN), false,
       "request config failed, code -9223372036854775808, msg ok"},
      {"code 0.0", WithCode(0.0), true, ""},
      {"code a string", WithCode("0"), false, "type must be number, but is string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset drops the previous row's scenario. The new ConfigManager below matters just as
    // much: its flag starts out false, so a true from an earlier row cannot leak into this one.
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, {{"path", "/config/get"}, {"json", c.reply}}));
    log_.Clear();
    ConfigManager store;
    store.SetFolder(dir_.path());
    ASSERT_TRUE(store.Init());
    EXPECT_EQ(store.GetParagraphParse(), c.paragraph);
    if (*c.log != '\0') {
      EXPECT_TRUE(log_.Contains(c.log)) << log_.Text();
    } else {
      EXPECT_FALSE(log_.Contains("parse json failed")) << log_.Text();
    }
  }
}

TEST_F(ConfigService, TheLastHomeNoticeWinsAndItsTitleIsInTheAnsiCodePage) {
  // "通知" in UTF-8; the ANSI code page of the test run is 936.
  const std::string title = "\xe9\x80\x9a\xe7\x9f\xa5";
  // Like trans_config, a banner's action is JSON text within JSON, hence the dump().
  auto action = [](const std::string& url) {
    return nlohmann::json{{"type", "web"}, {"params", {{"url", url}}}}.dump();
  };
  // Of the four entries, the second has another code and the third has none. Both are passed over
  // without ending the walk, so the fourth is still reached and replaces the title and url of the
  // first.
  nlohmann::json banners = nlohmann::json::array({
      {{"bannerCode", "home_notice_1"}, {"title", "first"}, {"action", action("https://a/1")}},
      {{"bannerCode", "home_banner_2"}, {"title", "other"}, {"action", action("https://a/x")}},
      {{"title", "no code"}},
      {{"bannerCode", "home_notice_1"}, {"title", title}, {"action", action("https://a/2")}},
  });
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps,
                                   {{"path", "/banner/list"}, {"json", BannerReply(banners)}}));
  ASSERT_TRUE(store_.Init());
  // The bytes expected next are right only in code page 936, where each of the two characters
  // takes two bytes. Asserting it first makes a wrong locale show up as such and not as a
  // conversion error.
  ASSERT_EQ(GetACP(), 936u) << "the tests run with LANG=zh_CN.UTF-8";
  EXPECT_EQ(store_.NoticeTitle(), "\xcd\xa8\xd6\xaa");
  EXPECT_EQ(kr::ToWString(store_.NoticeTitle()), L"\u901a\u77e5");
  EXPECT_EQ(store_.NoticeUrl(), "https://a/2");
}

// Cut down to a 32-bit int, both codes would become 0 and read as success: 4294967296 is 2^32,
// whose low 32 bits are zero, and 0.5 loses its fraction. The banner itself is usable, so an empty
// title and url show that the whole reply was refused.
TEST_F(ConfigService, ANoticeWhoseCodeIsNoIntIsRefused) {
  auto action = nlohmann::json{{"params", {{"url", "https://a/1"}}}}.dump();
  nlohmann::json banners = nlohmann::json::array(
      {{{"bannerCode", "home_notice_1"}, {"title", "t"}, {"action", action}}});
  for (const nlohmann::json& code : {nlohmann::json(4294967296LL), nlohmann::json(0.5)}) {
    SCOPED_TRACE(code.dump());
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
    nlohmann::json reply = BannerReply(banners);
    reply["code"] = code;
    ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, {{"path", "/banner/list"}, {"json", reply}}));
    log_.Clear();
    ConfigManager store;
    store.SetFolder(dir_.path());
    ASSERT_TRUE(store.Init());
    EXPECT_EQ(store.NoticeTitle(), "");
    EXPECT_EQ(store.NoticeUrl(), "");
    EXPECT_TRUE(log_.Contains("request banner failed, code " + code.dump() + ", msg "))
        << log_.Text();
  }
}

TEST_F(ConfigService, AnActionThatIsNotJsonKeepsItsTitleWithThePreviousUrl) {
  nlohmann::json banners = nlohmann::json::array({
      {{"bannerCode", "home_notice_1"},
       {"title", "first"},
       {"action", R"({"params":{"url":"https://a/1"}})"}},
      {{"bannerCode", "home_notice_1"}, {"title", "second"}, {"action", "{broken"}},
  });
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps,
                                   {{"path", "/banner/list"}, {"json", BannerReply(banners)}}));
  ASSERT_TRUE(store_.Init());
  EXPECT_EQ(store_.NoticeTitle(), "second");
  EXPECT_EQ(store_.NoticeUrl(), "https://a/1");
  EXPECT_TRUE(log_.Contains("parse json failed with exception, byte "));
}

// The two requests fail in different ways and are logged differently: the config request gets a
// reply with status 500, while the notice request ends without any status and logs code 0. Both
// lines appear, so a failed config request does not hold back the notice request, and Init
// succeeds regardless because the server state is optional.
TEST_F(ConfigService, FailedRequestsLeaveTheServerStateAtItsDefaults) {
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, {{"path", "/config/get"}, {"status", 500}}));
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, {{"path", "/banner/list"}, {"preset", "slow"}}));
  ASSERT_TRUE(store_.Init());
  EXPECT_FALSE(store_.GetParagraphParse());
  EXPECT_EQ(store_.NoticeTitle(), "");
  EXPECT_TRUE(log_.Contains("request config failed, msg response error, code 500, resp "));
  EXPECT_TRUE(log_.Contains("request notice failed, msg perform request failed, code 0, resp "));
}

}  // namespace
