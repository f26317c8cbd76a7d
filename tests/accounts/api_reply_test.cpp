// The web API's envelope reader that every caller shares (settings store, version check,
// sign-in replies, the kick check). Built natively under the sanitizers and in the Windows build.
#include <string>

#include <gtest/gtest.h>

#include "utils/kr_api_reply.h"
#include "utils/kr_reply_code.h"

namespace {

using Read = kr::ApiReply::Read;

// The rows separate the failures by cause. A code that is missing, null or text gives kType, while
// a number or boolean that is no whole int gives kCode, as 10505.9, 4294967296 and false do. A
// type error in "msg" comes after the code was read, so a body with only code 0 under kRequired
// expects kType with hasCode still true.
TEST(ApiReply, ReadsCodeMsgAndDataByOneRule) {
  const struct {
    const char* body;
    kr::MsgRule rule;
    Read read;
    bool hasCode;
    // Expected to be 0 wherever hasCode is false, so the number alone cannot tell a refused code
    // from a real 0.
    int code;
    const char* msg;
    // A body without "data" expects "null", the dump of an empty JSON value.
    const char* data;  // dump of "data"
  } cases[] = {
      {"", kr::MsgRule::kRequired, Read::kEmpty, false, 0, "", "null"},
      {R"({"code":0,"msg":"ok","data":{"a":1}})", kr::MsgRule::kRequired, Read::kOk, true, 0,
       "ok", R"({"a":1})"},
      {R"({"code":7,"msg":"no"})", kr::MsgRule::kRequired, Read::kOk, true, 7, "no", "null"},
      {R"({"code":10505.0,"msg":""})", kr::MsgRule::kRequired, Read::kOk, true, 10505, "",
       "null"},
      // "msg" missing: a type error where it is required, "" where it is not.
      {R"({"code":0})", kr::MsgRule::kRequired, Read::kType, true, 0, "", "null"},
      {R"({"code":0})", kr::MsgRule::kOptional, Read::kOk, true, 0, "", "null"},
      {R"({"code":0,"msg":null})", kr::MsgRule::kOptional, Read::kOk, true, 0, "", "null"},
      {R"({"code":0,"msg":5})", kr::MsgRule::kOptional, Read::kType, true, 0, "", "null"},
      // Text is no code, however it reads to atoi: these once counted as kicks.
      {R"({"code":"10505","msg":""})", kr::MsgRule::kRequired, Read::kType, false, 0, "", "null"},
      {R"({"code":"10505abc","msg":""})", kr::MsgRule::kOptional, Read::kType, false, 0, "",
       "null"},
      {R"({"code":10505.9,"msg":"x"})", kr::MsgRule::kRequired, Read::kCode, false, 0, "x",
       "null"},
      {R"({"code":0.5,"msg":"x"})", kr::MsgRule::kRequired, Read::kCode, false, 0, "x", "null"},
      {R"({"code":4294967296,"msg":"x"})", kr::MsgRule::kRequired, Read::kCode, false, 0, "x",
       "null"},
      {R"({"code":false,"msg":"x"})", kr::MsgRule::kRequired, Read::kCode, false, 0, "x",
       "null"},
      {R"({"code":1e300,"msg":"x"})", kr::MsgRule::kRequired, Read::kCode, false, 0, "x",
       "null"},
      {R"({"msg":"no code"})", kr::MsgRule::kOptional, Read::kType, false, 0, "", "null"},
      {R"({"code":null})", kr::MsgRule::kOptional, Read::kType, false, 0, "", "null"},
      {R"([10505])", kr::MsgRule::kOptional, Read::kType, false, 0, "", "null"},
      {R"(10505)", kr::MsgRule::kOptional, Read::kType, false, 0, "", "null"},
      {R"({"code":0,)", kr::MsgRule::kOptional, Read::kSyntax, false, 0, "", "null"},
  };
  for (const auto& c : cases) {
    // The rows share the same checks, so the body is what tells which row failed.
    SCOPED_TRACE(c.body);
    kr::ApiReply reply = kr::ReadApiReply(c.body, c.rule);
    EXPECT_EQ(reply.read, c.read);
    EXPECT_EQ(reply.hasCode, c.hasCode);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.msg, c.msg);
    EXPECT_EQ(reply.data.dump(), c.data);
    // 101 is the JSON library's id for a parse error. The byte position has to be above 0 because
    // the parser had already read part of the truncated body.
    if (c.read == Read::kSyntax) {
      EXPECT_EQ(reply.errorId, 101);
      EXPECT_GT(reply.byte, 0u);
    }
    // Looks only for the kind of exception in the text, so the row does not depend on the full
    // wording.
    if (c.read == Read::kType) EXPECT_NE(reply.error.find("type_error"), std::string::npos);
  }
}

// A refused code must still be available for a log line: 0.5 stays readable in codeValue, and the
// text "0" is explained by an error naming both the wanted and the found type.
TEST(ApiReply, KeepsTheCodeAsReceivedForTheLog) {
  kr::ApiReply reply = kr::ReadApiReply(R"({"code":0.5,"msg":"ok"})");
  EXPECT_EQ(reply.codeValue.dump(), "0.5");
  reply = kr::ReadApiReply(R"({"code":"0","msg":"ok"})");
  EXPECT_NE(reply.error.find("type must be number, but is string"), std::string::npos)
      << reply.error;
}

// The kick check's reading: the number, or text that is exactly the number.
TEST(ApiReply, TheKickCheckAlsoReadsTheCodeAsText) {
  // Refused text fails at different steps. The twenty nines exceed the limit of ten digits,
  // "2147483648" has ten digits but lies one above INT_MAX, and " 10505" and "10505.0" stop at the
  // first character that is no digit.
  const struct {
    const char* code;  // JSON
    bool ok;
    int value;
  } cases[] = {
      {"10505", true, 10505},       {R"("10505")", true, 10505},  {R"("-3")", true, -3},
      {R"("2147483647")", true, 2147483647},  {R"("2147483648")", false, 0},
      {R"("10505abc")", false, 0},  {R"(" 10505")", false, 0},    {R"("10505.0")", false, 0},
      {R"("")", false, 0},          {R"("-")", false, 0},         {R"("99999999999999999999")", false, 0},
      {"10505.9", false, 0},        {"true", false, 0},           {"null", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Refused rows expect this 0 to remain, which would expose a rejected number written through,
    // such as 2147483648 wrapped to a negative int.
    int value = 0;
    // The table holds JSON source, so the inner quotes decide whether the parsed value is a string
    // or a number.
    EXPECT_EQ(kr::ReadReplyCodeOrText(nlohmann::json::parse(c.code), value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
