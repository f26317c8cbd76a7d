// The sign-in replies read by the portable parser: one table per reply kind. Built natively
// under the sanitizers and in the Windows build.
#include <string>

#include <gtest/gtest.h>

#include "logic/user_reply.h"

namespace {

using user_reply::Outcome;
using user_reply::Reply;

// One reply body and what ParseEnvelope must make of it. The code and msg fields count only in kOk
// and kCode rows; elsewhere their 0 and "" are fillers.
struct EnvelopeCase {
  const char* body;
  Outcome outcome;
  long long code;
  const char* msg;
};

// A code of 0 gives kOk and another whole number in int's range gives kCode, and neither needs
// "data" to be present. The other outcomes tell apart no text at all (kEmpty), text that is not
// JSON (kSyntax) and valid JSON of the wrong form (kShape). A missing or null "msg" is tolerated,
// while a numeric one makes the whole reply kShape.
TEST(ReplyParse, Envelope) {
  const EnvelopeCase cases[] = {
      {"", Outcome::kEmpty, 0, ""},
      {R"({"code":0,"msg":"ok","data":{}})", Outcome::kOk, 0, "ok"},
      // A success without "msg" is a success with an empty message.
      {R"({"code":0,"data":{}})", Outcome::kOk, 0, ""},
      {R"({"code":0,"msg":null,"data":{}})", Outcome::kOk, 0, ""},
      {R"({"code":40001,"msg":"手机号缺失","data":{}})", Outcome::kCode, 40001, "手机号缺失"},
      {R"({"code":10505,"msg":"elsewhere"})", Outcome::kCode, 10505, "elsewhere"},
      {R"({"code":-1})", Outcome::kCode, -1, ""},
      {R"({"code":"0","msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      // A "code" that is no whole number in int's range is no reply at all: a plain conversion
      // read 0.5 and 2^32 as 0 (success), 2^64-1 as -1 and cast 1e30 out of range.
      {R"({"code":0.5,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":-0.5,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":1e30,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":-1e30,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":18446744073709551615,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":4294967296,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":2147483648,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":-2147483649,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":true,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":false,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":null,"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":[0],"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":"10505","msg":"elsewhere"})", Outcome::kShape, 0, ""},
      // Whole numbers written as floats are codes.
      {R"({"code":0.0,"msg":"ok","data":{}})", Outcome::kOk, 0, "ok"},
      {R"({"code":10505.0,"msg":"elsewhere"})", Outcome::kCode, 10505, "elsewhere"},
      {R"({"code":2147483647,"msg":"max"})", Outcome::kCode, 2147483647, "max"},
      {R"({"code":-2147483648,"msg":"min"})", Outcome::kCode, -2147483647LL - 1, "min"},
      {R"({"msg":"ok","data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":0,"msg":5,"data":{}})", Outcome::kShape, 0, ""},
      {R"({"code":0,"msg":"ok"})", Outcome::kOk, 0, "ok"},
      {"[1,2]", Outcome::kShape, 0, ""},
      {"7", Outcome::kShape, 0, ""},
      {"not json", Outcome::kSyntax, 0, ""},
      {R"({"code":0,)", Outcome::kSyntax, 0, ""},
  };
  for (const EnvelopeCase& c : cases) {
    // The rows share the same EXPECT lines, so the trace is what tells which body failed.
    SCOPED_TRACE(c.body);
    Reply r = user_reply::ParseEnvelope(c.body);
    EXPECT_EQ(r.outcome, c.outcome);
    // For the remaining outcomes the parser is free to leave anything in code and msg, so nothing
    // here pins them.
    if (c.outcome == Outcome::kCode || c.outcome == Outcome::kOk) {
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.msg, c.msg);
    }
    // Both kinds of broken text, the one that never starts as JSON and the object cut off after
    // its comma, must carry the same error id.
    if (c.outcome == Outcome::kSyntax) EXPECT_EQ(r.errorId, 101);
  }
}

// The "old" seed separates an output left alone from one written as empty: an accessToken of "" is
// kOk and leaves "", while a missing one is kShape and leaves "old".
struct TokenCase {
  const char* body;
  Outcome outcome;
  const char* token;  // what the receiving string holds afterwards; it starts as "old"
};

// The token is written only when the outcome is kOk. The envelope decides first: code 40003 with a
// perfectly good "abc" beside it still gives kCode and leaves the receiving string alone.
TEST(ReplyParse, AccessToken) {
  const TokenCase cases[] = {
      {R"({"code":0,"msg":"","data":{"accessToken":"abc"}})", Outcome::kOk, "abc"},
      {R"({"code":0,"data":{"accessToken":""}})", Outcome::kOk, ""},
      {R"({"code":0,"msg":"","data":{}})", Outcome::kShape, "old"},
      {R"({"code":0,"msg":""})", Outcome::kShape, "old"},
      {R"({"code":0,"msg":"","data":null})", Outcome::kShape, "old"},
      {R"({"code":0,"msg":"","data":{"accessToken":42}})", Outcome::kShape, "old"},
      {R"({"code":0,"msg":"","data":{"accessToken":null}})", Outcome::kShape, "old"},
      {R"({"code":40003,"msg":"wrong","data":{"accessToken":"abc"}})", Outcome::kCode, "old"},
      // Once taken as success with its token.
      {R"({"code":0.5,"data":{"accessToken":"T"}})", Outcome::kShape, "old"},
      {R"({"code":1e30,"data":{"accessToken":"T"}})", Outcome::kShape, "old"},
      {R"({"code":18446744073709551615,"data":{"accessToken":"T"}})", Outcome::kShape, "old"},
      {R"({"code":"0","data":{"accessToken":"T"}})", Outcome::kShape, "old"},
      {R"({"code":true,"data":{"accessToken":"T"}})", Outcome::kShape, "old"},
      {"", Outcome::kEmpty, "old"},
      {"<html>", Outcome::kSyntax, "old"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Seeded anew for each row, so a token stored by an earlier row cannot pass for a result of
    // this one.
    std::string token = "old";
    EXPECT_EQ(user_reply::ParseAccessToken(c.body, &token).outcome, c.outcome);
    EXPECT_EQ(token, c.token);
  }
}

// As with the token, state and url hold the expected contents of strings that start as "old".
struct QrCase {
  const char* body;
  Outcome outcome;
  const char* state;
  const char* url;
};

// Both outputs are written or neither is: state "s1" without a url is kShape and leaves state at
// "old" too, although it could be read. The one reply accepted without a url is that with an empty
// state, and it clears url from "old" to "".
TEST(ReplyParse, QrState) {
  const QrCase cases[] = {
      {R"({"code":0,"msg":"","data":{"state":"s1","url":"https://q/p?state=s1"}})", Outcome::kOk,
       "s1", "https://q/p?state=s1"},
      {R"({"code":0,"msg":"","data":{"state":"s1","url":""}})", Outcome::kOk, "s1", ""},
      // An empty state is reported before the address is looked at.
      {R"({"code":0,"msg":"","data":{"state":""}})", Outcome::kOk, "", ""},
      {R"({"code":0,"msg":"","data":{"state":"s1"}})", Outcome::kShape, "old", "old"},
      {R"({"code":0,"msg":"","data":{"url":"https://q"}})", Outcome::kShape, "old", "old"},
      {R"({"code":40002,"msg":"bad","data":{}})", Outcome::kCode, "old", "old"},
      {R"({"code":0.5,"msg":"","data":{"state":"s1","url":"https://q"}})", Outcome::kShape, "old",
       "old"},
      {"", Outcome::kEmpty, "old", "old"},
      {"{", Outcome::kSyntax, "old", "old"},
  };
  for (const QrCase& c : cases) {
    SCOPED_TRACE(c.body);
    std::string state = "old";
    std::string url = "old";
    EXPECT_EQ(user_reply::ParseQrState(c.body, &state, &url).outcome, c.outcome);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(url, c.url);
  }
}

// The id is pasted into the body unquoted, so a row chooses the JSON type itself: 12345 is a
// number, while "abc" brings its own quotes.
struct UserCase {
  const char* id;  // the JSON text of "userId"; null: the member is missing
  Outcome outcome;
  const char* text;
};

// The id may arrive as a number or a string and always leaves as text. Fractions are cut towards
// zero, so 7.9 gives 7 and -7.9 gives -7. Plain integers keep every digit up to 2^64-1, but a
// number written with an exponent is read as a double and must fit the signed 64-bit range: 3e9
// passes as 3000000000, while 1e19 is refused although it is below 2^64.
TEST(ReplyParse, UserInfo) {
  const UserCase cases[] = {
      {"12345", Outcome::kOk, "12345"},
      {"7.9", Outcome::kOk, "7"},
      {"-7.9", Outcome::kOk, "-7"},
      {"\"abc\"", Outcome::kOk, "abc"},
      // An empty id reads as "nobody signed in" and once repeated the QR sign-in every second.
      {"\"\"", Outcome::kShape, "old"},
      {"0", Outcome::kOk, "0"},
      // Ids of 2^31 and above once wrapped through a 32-bit integer.
      {"2147483648", Outcome::kOk, "2147483648"},
      {"4294967297", Outcome::kOk, "4294967297"},
      {"9223372036854775807", Outcome::kOk, "9223372036854775807"},
      {"18446744073709551615", Outcome::kOk, "18446744073709551615"},
      {"-9223372036854775808", Outcome::kOk, "-9223372036854775808"},
      {"3e9", Outcome::kOk, "3000000000"},
      // Beyond 64 bits a double cannot be cast: refused rather than undefined.
      {"1e19", Outcome::kShape, "old"},
      {"9.3e18", Outcome::kShape, "old"},
      {"-1e300", Outcome::kShape, "old"},
      {"null", Outcome::kShape, "old"},
      {"true", Outcome::kShape, "old"},
      {"{}", Outcome::kShape, "old"},
      {nullptr, Outcome::kShape, "old"},
  };
  for (const UserCase& c : cases) {
    // An id of 7.9 yields "data":{"userId":7.9,"nickname":"小明"}. A null id drops the member
    // together with its comma, so the body stays valid JSON and the row tests kShape, not kSyntax.
    std::string body = std::string(R"({"code":0,"msg":"ok","data":{)") +
                       (c.id ? std::string(R"("userId":)") + c.id + "," : std::string()) +
                       R"("nickname":"小明"}})";
    SCOPED_TRACE(body);
    std::string id = "old";
    std::string name = "old";
    EXPECT_EQ(user_reply::ParseUserInfo(body, &id, &name).outcome, c.outcome);
    EXPECT_EQ(id, c.text);
    // The nickname is valid in every row, so "old" here shows that a refused id holds back the
    // name as well.
    EXPECT_EQ(name, c.outcome == Outcome::kOk ? "小明" : "old");
  }
  // The reverse of the table above: userId is good in each body, and the fault lies in the
  // nickname or the code.
  const char* shapes[] = {R"({"code":0,"msg":"","data":{"userId":1}})",
                          R"({"code":0,"msg":"","data":{"userId":1,"nickname":null}})",
                          R"({"code":0,"msg":"","data":{"userId":1,"nickname":3}})",
                          R"({"code":0.5,"msg":"","data":{"userId":1,"nickname":"x"}})",
                          R"({"code":1e30,"msg":"","data":{"userId":1,"nickname":"x"}})"};
  for (const char* body : shapes) {
    SCOPED_TRACE(body);
    std::string id = "old";
    std::string name = "old";
    EXPECT_EQ(user_reply::ParseUserInfo(body, &id, &name).outcome, Outcome::kShape);
    // A readable userId of 1 must not leak out when the rest of the reply is refused.
    EXPECT_EQ(id, "old");
  }
}

// Each character before the last four becomes one asterisk, so the length is kept: 11 digits give
// 7 asterisks and 4 digits. Text of four characters or fewer comes back unmasked, and nothing
// checks for digits, as the trailing "a" shows.
TEST(ReplyParse, MaskPhoneKeepsTheLastFourCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"13800138000", "*******8000"}, {"12345", "*2345"}, {"1234", "1234"},
      {"12", "12"},                   {"", ""},           {"1380013800a", "*******800a"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_reply::MaskPhone(c.first), c.second) << c.first;
}

}  // namespace
