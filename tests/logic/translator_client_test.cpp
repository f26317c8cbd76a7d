// The translation client against the service stand-in over HTTPS: the request form, the
// signature, the split of the answer, every failed reply with its log line, and a certificate
// that does not verify.

#include <windows.h>
#include <psapi.h>

#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logic/translation_client.h"
#include "logic/translator.h"
#include "support/listener.h"
#include "support/log_file.h"
#include "logic/translate_env.h"
#include "support/stand_in.h"
#include "translate_build_config.h"
#include "utils/kr_string.h"

namespace {

using test::kAppKey;
using test::kAppSecret;

// Gives the expected "sign" value in the form the client sends it: 32 digest bytes as 64
// lower-case digits. The length comes from the string, so a zero byte in the data would not cut it
// short.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  // Two digits and the terminating null that snprintf writes; with room for two characters only
  // the first digit would survive.
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof(two), "%02x", b);
    hex += two;
  }
  return hex;
}

// name=value pairs of a form body, in order, values as sent.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t begin = 0;
  // With <= an empty last pair is kept: "a=1&" gives a second field with empty name and value, and
  // an empty body gives one such field. Setting begin to end + 1 then ends the loop.
  while (begin <= body.size()) {
    std::size_t end = body.find('&', begin);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(begin, end - begin);
    std::size_t eq = pair.find('=');
    // Splits at the first '=' only. Without one, substr(0, npos) takes the whole pair as the name
    // and the value is empty.
    fields.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    begin = end + 1;
  }
  return fields;
}

// Returns the first field of that name, still percent-encoded. The marker keeps an absent field
// apart from an empty one: in "q=&from=en", "q" gives "" and "to" gives "<missing>".
std::string Field(const std::string& body, const std::string& name) {
  for (const auto& [key, value] : FormFields(body)) {
    if (key == name) return value;
  }
  return "<missing>";
}

// The log line that holds `needle`, or "" when there is none.
std::string LineWith(const std::string& log, const std::string& needle) {
  std::size_t at = log.find(needle);
  if (at == std::string::npos) return "";
  // An entry starts with '[' at the start of a line, so the search goes back to the nearest such
  // place and the result begins with the level, as in "[E]". Logged text can hold line feeds of
  // its own, which is why a plain '\n' would not do.
  std::size_t begin = log.rfind("\n[", at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  // The result ends at the first line feed after the start of the needle, so a needle that spans
  // lines comes back cut. With no line feed left, the huge count makes substr run to the end of
  // the log.
  return log.substr(begin, log.find('\n', at) - begin);
}

// The defaults mean English to simplified Chinese, which the service sees as "en" and "zh-CHS".
TranslatorResult Line(const std::string& text, int src = 2, int dst = 0) {
  TranslatorResult line;
  line.srcLang = src;
  line.dstLang = dst;
  line.text = text;
  return line;
}

// GoogleTest builds a new fixture object for each test, so the client's connection and its
// cancelled state do not pass from one test to the next. The server and the log file are shared by
// the tests, hence the reset and the mark in SetUp.
class TranslateClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    mark_ = test::LogFile::Instance().Mark();
  }
  void TearDown() override {
    // Runs after each test of this fixture, so the success paths and the failure paths are both
    // searched for the secret.
    EXPECT_EQ(Log().find(kAppSecret), std::string::npos) << "the secret reached the log";
  }
  std::string Log() { return test::LogFile::Instance().Since(mark_); }
  // The body of the one request the stand-in received at /api.
  std::string OnlyBody() {
    nlohmann::json requests = test::TranslateRequests();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a string. The empty check below then avoids indexing an empty array.
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? "" : requests[0].value("body", "");
  }

  TranslationClient client_;
  std::size_t mark_ = 0;
};

TEST_F(TranslateClient, SendsTheSingleLineAsOneEncodedSignedForm) {
  std::vector<TranslatorResult> lines = {Line("a b")};
  ASSERT_TRUE(client_.TranslateYoudao(lines)) << Log();
  // The server answers with the target code, a colon and the text. The line feed the client added
  // for sending is gone again from the stored translation.
  EXPECT_EQ(lines[0].translation, L"zh-CHS:a b");

  nlohmann::json requests = test::TranslateRequests();
  ASSERT_EQ(requests.size(), 1u);
  const nlohmann::json& request = requests[0];
  EXPECT_EQ(request.value("method", ""), "POST");
  bool formType = false;
  // Headers come as name and value pairs, so the list is searched instead of relying on a
  // position. The value has to match whole; a charset suffix would fail.
  for (const auto& header : request["headers"]) {
    if (header[0] == "Content-Type") {
      formType = header[1] == "application/x-www-form-urlencoded";
    }
  }
  EXPECT_TRUE(formType) << request["headers"].dump();

  const std::string body = request.value("body", "");
  // The text goes out with a line feed added: "a b" becomes "a%20b%0A", the space as %20 and not
  // as '+'.
  const std::string prefix = std::string("q=a%20b%0A&from=en&to=zh-CHS&appKey=") + kAppKey +
                             "&salt=";
  EXPECT_EQ(body.substr(0, prefix.size()), prefix) << body;
  std::vector<std::string> names;
  for (const auto& [name, value] : FormFields(body)) names.push_back(name);
  // Compares the complete list, so an extra, missing or reordered field fails.
  EXPECT_EQ(names, (std::vector<std::string>{"q", "from", "to", "appKey", "salt", "signType",
                                             "sign", "curtime"}));
  const std::string salt = Field(body, "salt");
  const std::string sign = Field(body, "sign");
  const std::string curtime = Field(body, "curtime");
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos) << salt;
  EXPECT_EQ(Field(body, "signType"), "v3");
  EXPECT_EQ(sign.size(), 64u);
  EXPECT_FALSE(curtime.empty());
  EXPECT_EQ(curtime.find_first_not_of("0123456789"), std::string::npos) << curtime;
  // The signature covers the text before encoding, with its line feed: "a b\n", not "a%20b%0A".
  // The order is key, text, salt, time, secret; salt and time are taken from the request because
  // the test cannot know them beforehand.
  EXPECT_EQ(sign, Sha256Hex(std::string(kAppKey) + "a b\n" + salt + curtime + kAppSecret));
  EXPECT_EQ(body.find(kAppSecret), std::string::npos);
  EXPECT_EQ(Log().find(sign), std::string::npos) << "the signature reached the log";
}

// First of the file: the process's peak of private bytes is still near its current use, so a
// reply held whole would show in it.
TEST_F(TranslateClient, AReplyBeyondTheCapFailsWithBoundedMemoryAndTheNextIsTranslated) {
  constexpr SIZE_T kMiB = 1024 * 1024;
  PROCESS_MEMORY_COUNTERS before = {};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
  // The peak never falls while the process lives. Had it already been far above the current use,
  // the client could hold a large reply without raising it, and the check further down would pass
  // for nothing.
  ASSERT_LT(before.PeakPagefileUsage - before.PagefileUsage, 16 * kMiB)
      << "the peak is already high: the test could not see the reply held";
  test::AddApiScenario({{"times", 1}, {"body_size", 64 * 1024 * 1024}});
  // A value left from before, so that the check for an empty answer shows the call clearing it.
  std::string answer = "old";
  EXPECT_FALSE(client_.TranslateOnceYoudao(2, "a b\n", 0, answer));
  EXPECT_TRUE(answer.empty()) << answer.size() << " bytes of answer";
  PROCESS_MEMORY_COUNTERS after = {};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
  // Growth is counted from the use before the call, not from the earlier peak. The 64 MiB body
  // held whole would go well past the 32 MiB allowed, while a peak up to 16 MiB above that use
  // still leaves room for the client's own work.
  EXPECT_LT(after.PeakPagefileUsage - before.PagefileUsage, 32 * kMiB)
      << "peak private bytes grew by " << (after.PeakPagefileUsage - before.PagefileUsage) / kMiB
      << " MiB";
  const std::string log = Log();
  // LineWith gives "" when the entry is absent, and the search in it then gives npos, so a missing
  // line and a wrong level both fail here.
  EXPECT_NE(LineWith(log, "translate request failed, reply too large").find("[E]"),
            std::string::npos)
      << log;
  // The next sentence goes through: nothing of the refused reply is left behind.
  ASSERT_TRUE(client_.TranslateOnceYoudao(2, "next\n", 0, answer)) << Log();
  EXPECT_EQ(answer, "zh-CHS:next\n");
}

TEST_F(TranslateClient, ConsecutiveTranslationsGoOverOneConnection) {
  std::string answer;
  for (const char* text : {"one\n", "two\n", "three\n"}) {
    ASSERT_TRUE(client_.TranslateOnceYoudao(2, text, 0, answer)) << Log();
  }
  nlohmann::json requests = test::TranslateRequests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    // The server notes for each request the connection it came over; equal values mean that the
    // client reused it.
    EXPECT_EQ(request["connection"], requests[0]["connection"]) << requests.dump();
  }
  // A closed connection is opened again for the next request.
  client_.Disconnect();
  ASSERT_TRUE(client_.TranslateOnceYoudao(2, "four\n", 0, answer)) << Log();
  requests = test::TranslateRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[3]["connection"], requests[0]["connection"]);
  // A refused reply closes nothing: the service's answer came whole.
  test::AddApiScenario({{"times", 1}, {"preset", "error_code"}});
  EXPECT_FALSE(client_.TranslateOnceYoudao(2, "five\n", 0, answer));
  ASSERT_TRUE(client_.TranslateOnceYoudao(2, "six\n", 0, answer)) << Log();
  requests = test::TranslateRequests();
  ASSERT_EQ(requests.size(), 6u);
  // Compares the sixth request with the fourth, the one that opened the new connection after
  // Disconnect. The refused fifth lies between them, so equality shows that the refusal left the
  // connection open.
  EXPECT_EQ(requests[5]["connection"], requests[3]["connection"]) << requests.dump();
}

TEST_F(TranslateClient, CancelEndsAHeldRequestAtOnceAndRefusesTheNext) {
  // Held far beyond the 3 s time-out, so only the cancel can end it early.
  test::AddApiScenario({{"times", 1}, {"delay_ms", 20000}});
  // Atomic because this thread polls it while the worker writes it. The plain bool ok needs no
  // such care: it is read only after join, which orders the worker's write before the read.
  std::atomic<bool> done{false};
  bool ok = true;
  std::thread worker([&] {
    std::string answer;
    ok = client_.TranslateOnceYoudao(2, "held\n", 0, answer);
    done = true;
  });
  // Waits until the server has the request. A cancel sent earlier could take effect before the
  // transfer began, and the test would then say nothing about ending a held one.
  ASSERT_TRUE(test::PumpUntil([] { return test::TranslateRequests().size() == 1; }, 10000));
  const ULONGLONG cancelled = GetTickCount64();
  client_.Cancel();
  // One second is well below both the 3 s time-out and the 20 s delay, so an end within it can
  // only come from the cancel.
  const bool ended = test::PumpUntil([&] { return done.load(); }, 1000);
  worker.join();
  EXPECT_TRUE(ended) << "the request ended " << GetTickCount64() - cancelled
                     << " ms after the cancel";
  EXPECT_FALSE(ok);
  EXPECT_NE(LineWith(Log(), "translate request failed, request cancelled"), "") << Log();
  std::string answer;
  EXPECT_FALSE(client_.TranslateOnceYoudao(2, "later\n", 0, answer));
  // The count stays at the one held request: Cancel is not undone by the next call, which fails
  // without reaching the server.
  EXPECT_EQ(test::TranslateRequests().size(), 1u) << "a cancelled client sent another request";
}

// Up to 20 UTF-16 code units the text is signed whole. A longer one is signed as its first 10
// units, the total in decimal and its last 10. For "abcdefghijklmnopqrst\n", 21 units, that is
// "abcdefghij", "21" and "lmnopqrst\n"; only "k" drops out.
TEST_F(TranslateClient, SignsShortTextsWholeAndLongerOnesByTheirEnds) {
  struct Case {
    const char* note;
    std::string text;       // UTF-8
    // In the last case the emoji takes units 10 and 11 of 22. The first ten units therefore end in
    // its high half, which becomes U+FFFD in UTF-8, and the last ten are "klmnopqrs\n".
    std::string signInput;  // what the signature covers
  };
  const Case cases[] = {
      {"20 code units, final line feed included", "abcdefghijklmnopqrs\n",
       "abcdefghijklmnopqrs\n"},
      {"21 code units", "abcdefghijklmnopqrst\n", "abcdefghij21lmnopqrst\n"},
      {"Chinese: counted in code units, not bytes", "一二三四五六七八九十abcdefghij\n",
       "一二三四五六七八九十21bcdefghij\n"},
      {"Chinese, 20 code units and 50 bytes", "一二三四五六七八九十一二三四五六七八九\n",
       "一二三四五六七八九十一二三四五六七八九\n"},
      {"a cut through a surrogate pair keeps half a character, as U+FFFD",
       "abcdefghi\xF0\x9F\x98\x80jklmnopqrs\n", "abcdefghi\xEF\xBF\xBD" "22" "klmnopqrs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Each case starts from an empty request list, since OnlyBody expects exactly one request.
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    std::string answer;
    ASSERT_TRUE(client_.TranslateOnceYoudao(2, c.text, 4, answer)) << Log();
    // The stand-in translates each line L into "ja:" + L.
    const std::string expectedAnswer = "ja:" + c.text;
    EXPECT_EQ(answer, expectedAnswer);
    const std::string body = OnlyBody();
    EXPECT_EQ(Field(body, "sign"), Sha256Hex(kAppKey + c.signInput + Field(body, "salt") +
                                             Field(body, "curtime") + kAppSecret))
        << body;
  }
}

TEST_F(TranslateClient, SplitsTheAnswerOntoTheLines) {
  struct Case {
    const char* note;
    std::vector<std::string> texts;
    std::string reply;  // the service's translation
    std::vector<std::wstring> translations;
  };
  const Case cases[] = {
      {"as many pieces as lines", {"one", "two"}, "x\ny", {L"x", L"y"}},
      {"fewer pieces: the last line gets nothing", {"one", "two", "three"}, "x\ny",
       {L"x", L"y", L""}},
      {"more pieces: the rest is ignored", {"one"}, "x\ny", {L"x"}},
      {"a carriage return stays in its piece", {"one", "two"}, "x\r\ny", {L"x\r", L"y"}},
      {"UTF-8 becomes wide text", {"one", "two"}, "你好\n世界\n", {L"你好", L"世界"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    // The inner braces make "translation" an array with one string, which holds the text for all
    // lines together.
    test::AddApiScenario({{"times", 1},
                       {"json", {{"errorCode", "0"}, {"translation", {c.reply}}}}});
    std::vector<TranslatorResult> lines;
    for (const std::string& text : c.texts) lines.push_back(Line(text));
    // All lines travel in one request and the answer is cut at its line feeds. A wrong number of
    // pieces is no failure: "x\ny" for three lines still returns true and leaves the third
    // translation empty.
    ASSERT_TRUE(client_.TranslateYoudao(lines)) << Log();
    std::vector<std::wstring> got;
    for (const TranslatorResult& line : lines) got.push_back(line.translation);
    EXPECT_EQ(got, c.translations);
    std::string q;
    // The texts are plain letters, so encoding changes nothing but the line feed after each one,
    // the last included: "one" and "two" give "one%0Atwo%0A".
    for (const std::string& text : c.texts) q += text + "%0A";
    EXPECT_EQ(Field(OnlyBody(), "q"), q);
  }
}

TEST_F(TranslateClient, EveryFailedReplyFailsWithItsLogLine) {
  struct Case {
    const char* note;
    nlohmann::json scenario;  // for /api
    const char* level;        // "[E]" or "[W]"
    // The nlohmann exceptions are logged under one name and told apart by id: 302 for a wrong
    // type, 401 for an index out of range, 403 for a missing key. Failures in turning errorCode
    // into a number are logged as a plain "exception": "x1" has no leading digits, and 2147483648
    // is one above the largest signed 32-bit value.
    std::string line;         // the start of the log line
    // Empty when the transfer itself went through; the check for the kr::Http entry is then
    // skipped.
    std::string transfer = "";  // kr::Http's line of a failed transfer
  };
  const Case cases[] = {
      {"status 500", {{"preset", "http_500"}}, "[W]",
       "translate request failed response code 500, response msg Internal Server Error"},
      {"not JSON", {{"preset", "malformed_json"}}, "[E]",
       "parse json failed with nlohmann::json::parse_error, byte "},
      {"errorCode as a JSON number", {{"preset", "numeric_error_code"}}, "[E]",
       "parse json failed with nlohmann::json::parse_error, id 302, what "},
      {"empty translation array", {{"preset", "empty_translation"}}, "[E]",
       "parse json failed with nlohmann::json::parse_error, id 401, what "},
      {"translation missing", {{"json", {{"errorCode", "0"}}}}, "[E]",
       "parse json failed with nlohmann::json::parse_error, id 403, what "},
      {"errorCode missing", {{"json", {{"translation", {"x"}}}}}, "[E]",
       "parse json failed with nlohmann::json::parse_error, id 403, what "},
      {"translation not a string", {{"json", {{"errorCode", "0"}, {"translation", {5}}}}},
       "[E]", "parse json failed with nlohmann::json::parse_error, id 302, what "},
      {"errorCode without digits", {{"json", {{"errorCode", "x1"}, {"translation", {"x"}}}}},
       "[E]", "parse json failed with exception, \r\n{"},
      {"errorCode beyond 32 bits",
       {{"json", {{"errorCode", "2147483648"}, {"translation", {"x"}}}}}, "[E]",
       "parse json failed with exception, \r\n{"},
      {"errorCode other than 0", {{"preset", "error_code"}}, "[E]",
       "response failed with 411, \r\n{"},
      // The transfer's own line comes from kr::Http: Schannel reports a connection closed
      // without a reply as a receive error (56).
      {"no reply at all", {{"preset", "drop"}}, "[E]",
       "translate request failed, perform request failed", "curl_easy_perform failed with 56"},
      {"reply later than the time-out", {{"preset", "slow"}}, "[E]",
       "translate request failed, perform request failed", "curl_easy_perform failed with 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    test::AddApiScenario(c.scenario);
    // A mark for each case. The fixture's mark would take in the entries of earlier cases, and
    // LineWith returns the first match, possibly from one of those.
    const std::size_t mark = test::LogFile::Instance().Mark();
    std::vector<TranslatorResult> lines = {Line("a"), Line("b")};
    EXPECT_FALSE(client_.TranslateYoudao(lines));
    // Both lines stay untranslated: the split onto the lines must not happen for a failed reply.
    EXPECT_EQ(lines[0].translation, L"");
    EXPECT_EQ(lines[1].translation, L"");
    const std::string log = test::LogFile::Instance().Since(mark);
    const std::string line = LineWith(log, c.line);
    ASSERT_FALSE(line.empty()) << log;
    EXPECT_EQ(line.substr(0, 3), c.level) << line;
    EXPECT_NE(line.find("[TranslationClient::TranslateOnceYoudao] "), std::string::npos) << line;
    if (!c.transfer.empty()) {
      const std::string transfer = LineWith(log, c.transfer);
      EXPECT_NE(transfer.find("[kr::Http::RequestOnce] "), std::string::npos) << log;
    }
    // Two entries are expected per failure: TranslateOnceYoudao logs the cause, at a level that
    // depends on it, and TranslateYoudao adds a warning with the joined text, here "a\nb\n".
    const std::string outer = LineWith(log, "TranslateOnceYoudao failed for \"a\nb\n\"");
    EXPECT_EQ(outer.substr(0, 3), "[W]") << log;
    EXPECT_NE(outer.find("[TranslationClient::TranslateYoudao] "), std::string::npos) << outer;
  }
}

TEST_F(TranslateClient, ReadsTheErrorCodeAsADecimalNumber) {
  // Leading white space and a sign are taken; what follows the digits is ignored.
  for (const char* code : {"0", " +0", "-0", "0abc", "00"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    test::AddApiScenario(
        {{"json", {{"errorCode", code}, {"translation", {"done"}}}}});
    std::string answer;
    // Each code parses to 0, which counts as success. The text has no line feed because
    // TranslateOnceYoudao passes it on as given; adding one is the work of TranslateYoudao.
    EXPECT_TRUE(client_.TranslateOnceYoudao(2, "a", 0, answer)) << Log();
    EXPECT_EQ(answer, "done");
  }
}

TEST_F(TranslateClient, RefusesACertificateThatDoesNotVerify) {
  // The fixture has built client_ before this line runs, so the test also relies on the client
  // taking up a changed URL after its construction. The old value returns when the object goes out
  // of scope.
  test::ScopedEnv url("ZAVORA_TRANSLATE_URL", test::TranslateUrl(test::Server::kUntrusted));
  std::string answer;
  EXPECT_FALSE(client_.TranslateOnceYoudao(2, "a b\n", 0, answer));
  EXPECT_EQ(answer, "");
  const std::string line = LineWith(Log(), "curl_easy_perform failed with ");
  // 60: the peer's certificate did not verify.
  EXPECT_NE(line.find("curl_easy_perform failed with 60"), std::string::npos) << Log();
  EXPECT_EQ(line.substr(0, 3), "[E]");
}

TEST_F(TranslateClient, ChecksTheLanguagesAndSendsNothingForEmptyText) {
  struct Case {
    int src;
    int dst;
    std::string text;
    bool ok;
    std::string log;   // expected warning, "" for none
    // Also selects the branch below: empty means that no request may arrive, whether the call
    // succeeds or fails.
    std::string from;  // "from" of the request, "" for no request
  };
  const Case cases[] = {
      {6, 0, "a", true, "", "pt"},  // translatable although no OCR model reads it
      {8, 9, "a", true, "", "es"},
      {10, 0, "a", false, "src lang 10 is not supported", ""},
      {-1, 0, "a", false, "src lang -1 is not supported", ""},
      {0, 10, "a", false, "dst lang 10 is not supported", ""},
      {2, 0, "", true, "source string is empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst << " \"" << c.text << "\"");
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    const std::size_t mark = test::LogFile::Instance().Mark();
    // Shows that the answer is cleared even when nothing is sent, for a refused language as well
    // as for empty text.
    std::string answer = "old";
    // Empty text counts as success although it logs a warning, while an index outside 0 to 9
    // fails. Both ends are tried for the source, -1 and 10.
    EXPECT_EQ(client_.TranslateOnceYoudao(c.src, c.text, c.dst, answer), c.ok);
    const std::string log = test::LogFile::Instance().Since(mark);
    // Checks only the entries that are expected; a case with an empty log field does not demand a
    // silent log.
    if (!c.log.empty()) {
      const std::string line = LineWith(log, c.log);
      EXPECT_EQ(line.substr(0, 3), "[W]") << log;
      EXPECT_NE(line.find("[TranslationClient::TranslateOnceYoudao] "), std::string::npos) << line;
    }
    nlohmann::json requests = test::TranslateRequests();
    if (c.from.empty()) {
      EXPECT_EQ(answer, "");
      EXPECT_TRUE(requests.empty()) << requests.dump();
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(Field(requests[0].value("body", ""), "from"), c.from);
      // The cases that send a request have 9 or 0 as target, so two prefixes are enough. No line
      // feed follows, since the text had none.
      EXPECT_EQ(answer, (c.dst == 9 ? "th:a" : "zh-CHS:a"));
    }
  }
}

// The settings have to be read from the environment at each call, because every step here changes
// the variables and calls again. The inner blocks end the overrides of one step before the next
// one starts.
TEST(TranslateSettings, EnvironmentOverridesTheBuildSettings) {
  {
    test::ScopedEnv url("ZAVORA_TRANSLATE_URL", "https://127.0.0.1:9/api");
    test::ScopedEnv key("ZAVORA_TRANSLATE_APP_KEY", "0123456789abcdef");
    test::ScopedEnv secret("ZAVORA_TRANSLATE_APP_SECRET", "S");
    TranslateService s = TranslateServiceSettings();
    EXPECT_EQ(s.url, "https://127.0.0.1:9/api");
    EXPECT_EQ(s.appKey, "0123456789abcdef");
    EXPECT_EQ(s.appSecret, "S");
  }
  {
    // A long value is read whole.
    const std::string longUrl = "https://localhost:1/" + std::string(1000, 'p') + "/api";
    // The URL has 1024 characters, so with its terminating null it would not fit a buffer of 1024
    // bytes.
    test::ScopedEnv url("ZAVORA_TRANSLATE_URL", longUrl);
    EXPECT_EQ(TranslateServiceSettings().url, longUrl);
  }
  // Without the variables the build settings apply.
  test::ScopedEnv url("ZAVORA_TRANSLATE_URL", nullptr);
  // nullptr removes the variable instead of setting it to an empty string. The global test
  // environment defines all three, so each has to go before the build values can show; the
  // destructors put them back for the tests that run later.
  test::ScopedEnv key("ZAVORA_TRANSLATE_APP_KEY", nullptr);
  test::ScopedEnv secret("ZAVORA_TRANSLATE_APP_SECRET", nullptr);
  TranslateService s = TranslateServiceSettings();
  EXPECT_EQ(s.url, ZAVORA_TRANSLATE_URL);
  EXPECT_EQ(s.appKey, ZAVORA_TRANSLATE_APP_KEY);
  EXPECT_EQ(s.appSecret, ZAVORA_TRANSLATE_APP_SECRET);
}

}  // namespace
