#include "logic/app_update.h"

#include <cstdlib>
#include <utility>

#include "utils/kr_api_reply.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

// The leading decimal integer of the text (white space and a sign allowed; 0 without digits).
int64_t LeadingNumber(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// True when the value truncated toward zero is a signed 64-bit number; converting any other
// (1e30, say) would be undefined. Both bounds are powers of two, so exact as doubles.
bool InInt64Range(double value) {
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

}  // namespace

VersionReply ParseVersionReply(const std::string& body, int64_t localVersion) {
  VersionReply out;
  kr::ApiReply reply = kr::ReadApiReply(body);
  if (reply.read == kr::ApiReply::Read::kSyntax) {
    // By size only: the parser's text quotes the reply, which may be megabytes of anything.
    LOG_ERROR("parse json failed with exception, byte {}, id {}, json length {}", reply.byte,
              reply.errorId, body.size());
    return out;
  }
  // A float code such as 0.5 is not success, and one beyond int is not a code at all.
  if (reply.read != kr::ApiReply::Read::kOk) {
    LOG_ERROR("parse json failed with exception, json length {}", body.size());
    return out;
  }
  if (reply.code != 0) {
    out.msg = kr::ToUnicode(reply.msg);
    LOG_WARN("parse version info failed, code {}, msg {}", reply.code, out.msg);
    out.outcome = VersionReply::kServerError;
    return out;
  }
  std::string code;
  try {
    const nlohmann::json& data = reply.data;
    out.name = data.at("versionName").get<std::string>();
    const nlohmann::json& number = data.at("versionCode");
    if (number.is_string()) {
      code = number.get<std::string>();
    } else if (number.is_number_integer()) {
      code = number.dump();
    } else if (number.is_number_float() && InInt64Range(number.get<double>())) {
      code = std::to_string(static_cast<int64_t>(number.get<double>()));
    } else {
      LOG_ERROR("parse json failed with exception, json length {}", body.size());
      return out;
    }
    out.desc = data.at("desc").get<std::string>();
    out.downloadUrl = data.at("downloadUrl").get<std::string>();
  } catch (const std::exception&) {
    LOG_ERROR("parse json failed with exception, json length {}", body.size());
    return out;
  }
  out.outcome =
      LeadingNumber(code) > localVersion ? VersionReply::kUpdate : VersionReply::kNoUpdate;
  return out;
}

bool RequestVersion(VersionCallback done) {
  auto complete = [done = std::move(done)](bool ok, const std::string&, int,
                                           const std::string& reply, const std::string&,
                                           const std::string&, int) { done(ok, reply); };
  return kr::Singleton<kr::Http>::Instance()->GetAsync(complete, kr::ApiUrl("/app/update"),
                                                       {{"Access-Token", ""}});
}
