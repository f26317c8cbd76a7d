/*
 * Sends the text of several lines to the translation service in one signed form POST and hands the
 * translated pieces back to the same lines. The batch method joins the texts with newlines; the
 * single-request method checks the languages, signs and posts the text and reads the JSON reply;
 * the batch method then cuts the answer at its newlines. Endpoint and credentials are read afresh
 * for each request, while the cancel flag and the kept session are shared by successive ones.
 */
#include "logic/translation_client.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "logic/languages.h"
#include "logic/translator.h"
#include "translate_build_config.h"
#include "utils/kr_env.h"
#include "utils/kr_hex.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"
#include "utils/kr_uuid.h"

namespace {

// For connecting and for the whole transfer.
constexpr int kTranslateTimeoutMs = 3000;
// Inputs of at most this many UTF-16 code units are signed whole; longer ones by their ends.
constexpr std::size_t kSignWholeLimit = 20;
constexpr std::size_t kSignEndUnits = 10;

// The environment variable `name` when it is set (even to ""), otherwise the build setting.
std::string Setting(const char* name, const char* built) {
  std::string value(256, '\0');
  for (;;) {
    // A variable set to "" also returns 0, so the error code has to tell it from a missing one;
    // clearing the code first keeps an earlier call's ERROR_ENVVAR_NOT_FOUND from being read here.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? built : std::string();
    // On success n leaves out the terminator. A value of 256 characters does not fit the first
    // buffer: n is 257, the buffer grows to 257, and the next round returns 256.
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

// Shortens only what is hashed; the body still carries the whole text. 20 units pass unchanged,
// while 21 units become the first 10, the digits 21 and the last 10.
std::string SignInput(const std::string& text) {
  std::wstring units = kr::ToUnicodeW(text);
  if (units.size() <= kSignWholeLimit) return text;
  return kr::ToUtf8(units.substr(0, kSignEndUnits)) + std::to_string(units.size()) +
         kr::ToUtf8(units.substr(units.size() - kSignEndUnits));
}

std::string Sha256(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH] = {};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// Decimal like strtol: leading white space and a sign taken, trailing characters ignored.
bool ParseErrorCode(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success. The long long result lets the
  // range check catch numbers that do not fit an int; text without digits leaves end at begin.
  errno = 0;
  long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

TranslateService TranslateServiceSettings() {
  TranslateService s;
  s.url = Setting("ZAVORA_TRANSLATE_URL", ZAVORA_TRANSLATE_URL);
  s.appKey = Setting("ZAVORA_TRANSLATE_APP_KEY", ZAVORA_TRANSLATE_APP_KEY);
  s.appSecret = Setting("ZAVORA_TRANSLATE_APP_SECRET", ZAVORA_TRANSLATE_APP_SECRET);
  return s;
}

bool TranslationClient::TranslateYoudao(std::vector<TranslatorResult>& lines) {
  std::string text;
  for (const TranslatorResult& line : lines) {
    text += line.text;
    text += '\n';
  }
  std::string answer;
  // The first line's languages stand for the whole batch, so all lines must share them.
  if (!TranslateOnceYoudao(lines.front().srcLang, text, lines.front().dstLang, answer)) {
    LOG_WARN("TranslateOnceYoudao failed for \"{}\"", text);
    return false;
  }
  std::size_t begin = 0;
  for (TranslatorResult& line : lines) {
    // For two lines and the answer "x\ny", begin goes 0, 2, 4. A third line would stop here and
    // keep the translation it had, while begin equal to the size still yields an empty piece.
    if (begin > answer.size()) break;
    std::size_t end = answer.find('\n', begin);
    if (end == std::string::npos) end = answer.size();
    line.translation = kr::ToUnicodeW(answer.substr(begin, end - begin));
    begin = end + 1;
  }
  return true;
}

bool TranslationClient::TranslateOnceYoudao(int srcLang, const std::string& text, int dstLang,
                                            std::string& answer) {
  answer.clear();
  if (text.empty()) {
    LOG_WARN("source string is empty");
    return true;
  }
  const Language* from = LanguageByIndex(srcLang);
  if (from == nullptr) {
    LOG_WARN("src lang {} is not supported", srcLang);
    return false;
  }
  const Language* to = LanguageByIndex(dstLang);
  if (to == nullptr) {
    LOG_WARN("dst lang {} is not supported", dstLang);
    return false;
  }
  std::string salt;
  if (!kr::UuidGenWithoutDash(salt)) {
    LOG_WARN("UuidGenWithoutDash failed");
    return false;
  }
  const std::string curtime = std::to_string(static_cast<long long>(std::time(nullptr)));
  const TranslateService service = TranslateServiceSettings();
  // The hash covers the unencoded text, and salt and curtime must be the same values the body
  // carries. The secret enters only the hash.
  const std::string sign =
      kr::ToHex(Sha256(service.appKey + SignInput(text) + salt + curtime + service.appSecret));
  const std::string body = "q=" + kr::PercentEncode(text) + "&from=" + from->serviceCode +
                           "&to=" + to->serviceCode + "&appKey=" + service.appKey +
                           "&salt=" + salt + "&signType=v3&sign=" + sign + "&curtime=" + curtime;

  // kr::Http verifies the certificate and host, caps the reply and logs transport failures
  // without the body, which holds the signature.
  std::string error;
  int status = 0;
  std::string reply;
  if (!kr::Singleton<kr::Http>::Instance()->PostSync(
          error, status, reply, service.url,
          {{"Content-Type", "application/x-www-form-urlencoded"}}, body, kTranslateTimeoutMs,
          &cancel_, &session_)) {
    if (status != 0) {
      LOG_WARN("translate request failed response code {}, response msg {}", status, reply);
    } else {
      LOG_ERROR("translate request failed, {}", error);
    }
    return false;
  }
  try {
    nlohmann::json json = nlohmann::json::parse(reply);
    int code = 0;
    if (!ParseErrorCode(json.at("errorCode").get<std::string>(), code)) {
      LOG_ERROR("parse json failed with exception, \r\n{}", reply);
      return false;
    }
    if (code != 0) {
      LOG_ERROR("response failed with {}, \r\n{}", code, reply);
      return false;
    }
    // Only the first element is used. This is the one assignment after the clear at the top, so
    // the failure paths leave the answer empty.
    answer = json.at("translation").at(0).get<std::string>();
  } catch (const nlohmann::json::parse_error& e) {
    LOG_ERROR("parse json failed with nlohmann::json::parse_error, byte {}, id {}, what {}, \r\n{}",
              e.byte, e.id, e.what(), reply);
    return false;
  } catch (const nlohmann::json::exception& e) {
    LOG_ERROR("parse json failed with nlohmann::json::parse_error, id {}, what {}, \r\n{}", e.id,
              e.what(), reply);
    return false;
  } catch (...) {
    LOG_ERROR("parse json failed with exception, \r\n{}", reply);
    return false;
  }
  return true;
}
