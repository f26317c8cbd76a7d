#include "logic/user_reply.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/kr_api_reply.h"

namespace user_reply {

namespace {

using Json = nlohmann::json;

// Reads the envelope and, for "code" 0, hands "data" to readData, which throws the JSON
// library's type error for a member missing or of another type. A "code" that is no whole
// number in int's range is no reply of the service at all, never a success.
Reply Parse(const std::string& body, const std::function<bool(const Json& data)>& readData) {
  Reply reply;
  kr::ApiReply envelope = kr::ReadApiReply(body, kr::MsgRule::kOptional);
  switch (envelope.read) {
    case kr::ApiReply::Read::kEmpty:
      return reply;
    case kr::ApiReply::Read::kSyntax:
      reply.outcome = Outcome::kSyntax;
      reply.byte = envelope.byte;
      reply.errorId = envelope.errorId;
      return reply;
    case kr::ApiReply::Read::kType:
    case kr::ApiReply::Read::kCode:
      reply.outcome = Outcome::kShape;
      return reply;
    case kr::ApiReply::Read::kOk:
      break;
  }
  reply.code = envelope.code;
  reply.msg = std::move(envelope.msg);
  if (reply.code != 0) {
    reply.outcome = Outcome::kCode;
    return reply;
  }
  // The SMS-code reply is read without "data".
  if (!readData) {
    reply.outcome = Outcome::kOk;
    return reply;
  }
  try {
    reply.outcome = readData(envelope.data) ? Outcome::kOk : Outcome::kShape;
  } catch (const Json::exception&) {
    reply.outcome = Outcome::kShape;
  }
  return reply;
}

// 2^63 as a double: the first value beyond int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

bool IdText(const Json& id, std::string* text) {
  if (id.is_number_unsigned()) {
    *text = std::to_string(id.get<uint64_t>());
  } else if (id.is_number_integer()) {
    *text = std::to_string(id.get<int64_t>());
  } else if (id.is_number_float()) {
    double value = std::trunc(id.get<double>());
    if (!(value >= -kInt64Limit && value < kInt64Limit)) return false;
    *text = std::to_string(static_cast<int64_t>(value));
  } else {
    *text = id.get<std::string>();
  }
  // An empty id reads as "nobody signed in": the sign-in would repeat at every idle poll.
  return !text->empty();
}

}  // namespace

Reply ParseEnvelope(const std::string& body) {
  return Parse(body, nullptr);
}

Reply ParseAccessToken(const std::string& body, std::string* token) {
  std::string read;
  Reply reply = Parse(body, [&](const Json& data) {
    read = data.at("accessToken").get<std::string>();
    return true;
  });
  if (reply.outcome == Outcome::kOk) *token = read;
  return reply;
}

Reply ParseQrState(const std::string& body, std::string* state, std::string* url) {
  std::string readState;
  std::string readUrl;
  Reply reply = Parse(body, [&](const Json& data) {
    readState = data.at("state").get<std::string>();
    if (!readState.empty()) readUrl = data.at("url").get<std::string>();
    return true;
  });
  if (reply.outcome == Outcome::kOk) {
    *state = readState;
    *url = readUrl;
  }
  return reply;
}

Reply ParseUserInfo(const std::string& body, std::string* userId, std::string* nickname) {
  std::string readId;
  std::string readName;
  Reply reply = Parse(body, [&](const Json& data) {
    if (!IdText(data.at("userId"), &readId)) return false;
    readName = data.at("nickname").get<std::string>();
    return true;
  });
  if (reply.outcome == Outcome::kOk) {
    *userId = readId;
    *nickname = readName;
  }
  return reply;
}

std::string MaskPhone(const std::string& phone) {
  std::string masked = phone;
  for (size_t i = 0; i + 4 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

}  // namespace user_reply
