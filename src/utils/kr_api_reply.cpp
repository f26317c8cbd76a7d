#include "utils/kr_api_reply.h"

#include <utility>

#include "utils/kr_reply_code.h"

namespace kr {

ApiReply ReadApiReply(const std::string& body, MsgRule msgRule) {
  ApiReply reply;
  if (body.empty()) return reply;
  try {
    nlohmann::json json = nlohmann::json::parse(body);
    // operator[] on anything but an object (or null) is the type error of a body that is no
    // envelope; on an object an absent member reads as null.
    nlohmann::json& codeValue = json["code"];
    // The library's own conversion words the type error ("type must be number, but is
    // string"); it takes numbers and booleans, which ReadReplyCode judges below.
    reply.codeValue = codeValue;
    if (!codeValue.is_number()) codeValue.get<int>();
    reply.hasCode = ReadReplyCode(codeValue, reply.code);
    const nlohmann::json& msg = json["msg"];
    if (msgRule == MsgRule::kRequired || !msg.is_null()) reply.msg = msg.get<std::string>();
    if (!reply.hasCode) {
      reply.read = ApiReply::Read::kCode;
      return reply;
    }
    reply.data = std::move(json["data"]);
    reply.read = ApiReply::Read::kOk;
  } catch (const nlohmann::json::parse_error& e) {
    reply.read = ApiReply::Read::kSyntax;
    reply.byte = e.byte;
    reply.errorId = e.id;
    reply.error = e.what();
  } catch (const nlohmann::json::exception& e) {
    reply.read = ApiReply::Read::kType;
    reply.errorId = e.id;
    reply.error = e.what();
  }
  return reply;
}

}  // namespace kr
