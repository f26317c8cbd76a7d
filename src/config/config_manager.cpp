#include "config/config_manager.h"

#include <windows.h>
#include <shlwapi.h>

#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/config_token.h"
#include "utils/kr_api_reply.h"
#include "utils/kr_env.h"
#include "utils/kr_http.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

// The constructor reads these strings, so no ConfigManager may be built during the static
// initialisation of another source file, whose order relative to this one is unspecified.
const std::string kDefaultEngine = "horizontal";
const std::string kDefaultLangSrc = "jap";
const std::string kDefaultLangDst = "chs";
const std::string kDefaultEffectSize = "middle";
const std::string kDefaultEffectColor = "white";
// Both shortcuts use the form HotkeyManager::from reads: lower-case names joined by "+", with at
// least one modifier and one letter or digit.
const std::string kDefaultTranslateKey = "ctrl+alt+t";
const std::string kDefaultRegionKey = "ctrl+alt+r";

namespace {

constexpr wchar_t kFileName[] = L"zavora.xml";
constexpr wchar_t kTempSuffix[] = L".tmp";
// Size of the buffer OpenXML edits in place. It must stay at least MAX_PATH, the minimum
// PathAppendW expects of its buffer.
constexpr DWORD kPathChars = 32767;

const kr::HttpHeaders& ApiHeaders() {
  static const kr::HttpHeaders headers{{"Access-Token", ""},
                                       {"Content-Type", "application/json"}};
  return headers;
}

}  // namespace

// Fills every part of the tree, so WriteDocument can serialise a complete document before any file
// has been read. Init relies on this when the file is missing or cannot be parsed.
ConfigManager::ConfigManager()
    : Zavora(User(""),
             Conf(Lang(kDefaultLangSrc, kDefaultLangDst), Region(0, 0, 0, 0), kDefaultEngine,
                  Effect(kDefaultEffectSize, kDefaultEffectColor),
                  Shortcut(kDefaultTranslateKey, kDefaultRegionKey), false)) {}

// WriteDocument closes temp_ and resets it on its ordinary paths, so a handle is left here only
// when an exception cut a write short.
ConfigManager::~ConfigManager() {
  if (temp_ != nullptr) CloseHandle(temp_);
}

// The lock moves out to the caller and lasts as long as the returned object, so it must be kept in
// a named variable. Because the mutex is recursive, a thread already holding it can still call the
// getters or Flush.
std::unique_lock<std::recursive_mutex> ConfigManager::Lock() {
  return std::unique_lock<std::recursive_mutex>(lock_);
}

bool ConfigManager::GetParagraphParse() {
  auto lock = Lock();
  return paragraphParse_;
}

// Returns a copy made under the lock, so a later ParseHomeNotice cannot change the string while
// the caller uses it.
std::string ConfigManager::NoticeTitle() {
  auto lock = Lock();
  return noticeTitle_;
}

std::string ConfigManager::NoticeUrl() {
  auto lock = Lock();
  return noticeUrl_;
}

// Takes no lock and only affects the next OpenXML, so call it before Init.
void ConfigManager::SetFolder(const std::wstring& folder) { folder_ = folder; }

// Reading opens "zavora.xml" itself; writing opens the new document beside it, which
// WriteDocument renames over the file once it is complete.
bool ConfigManager::OpenXML(bool write) {
  std::wstring buf(kPathChars, L'\0');
  if (!folder_.empty()) {
    buf.assign(folder_);
    // Padding with nulls terminates the folder and gives PathAppendW room to add the file name in
    // the same buffer.
    buf.resize(kPathChars, L'\0');
  } else {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), kPathChars);
    if (n == 0) {
      LOG_ERROR("GetModuleFileNameW failed, last error {}", GetLastError());
      return false;
    }
    if (!PathRemoveFileSpecW(buf.data())) {
      LOG_ERROR("PathRemoveFileSpecW(\"{}\") failed", kr::ToString(buf.c_str()));
      return false;
    }
  }
  // Kept for the error message, since PathAppendW works on buf itself. Building it from c_str()
  // stops at the first null and drops the padding.
  std::wstring folder(buf.c_str());
  if (!PathAppendW(buf.data(), kFileName)) {
    LOG_ERROR("PathAppendW(\"{}\", \"zavora.xml\") failed", kr::ToString(folder));
    return false;
  }
  path_.assign(buf.c_str());

  std::string ansiPath;
  if (write) {
    // Unique to the process: a second running copy writes a temp file of its own.
    tempPath_ = path_ + L"." + std::to_wstring(GetCurrentProcessId()) + kTempSuffix;
    ansiPath = kr::ToString(tempPath_);
    HANDLE h = CreateFileW(tempPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE; storing null instead lets the
    // destructor and the check below test for one value.
    temp_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    if (temp_ == nullptr) {
      LOG_ERROR("open file \"{}\" failed, write {}", ansiPath, true);
      return false;
    }
    return true;
  }
  ansiPath = kr::ToString(path_);
  // By the wide path: the folder's name may hold characters the ANSI code page lacks.
  file_.open(path_.c_str(), std::ios::in | std::ios::binary);
  if (file_.is_open()) file_.clear();
  if (!file_.is_open()) {
    LOG_ERROR("open file \"{}\" failed, write {}", ansiPath, false);
    return false;
  }
  return true;
}

ConfigManager::WriteResult ConfigManager::WriteDocument() {
  // Build the whole new document in memory first: a writer failure must not touch the file.
  std::ostringstream out;
  try {
    // Copies only the settings part of this object. The protected token goes into the copy, so the
    // live tree keeps the clear one.
    Zavora copy(*this);
    std::string stored;
    // Nothing has been opened yet, so a failed protection leaves the existing file as it was and
    // no token reaches the disk.
    if (!ProtectToken(copy.user().token(), &stored)) return WriteResult::kFailed;
    copy.user().token(stored);
    xml_schema::namespace_infomap map;
    SerializeZavora(out, copy, map, "UTF-8");
  } catch (const xml_schema::exception& e) {
    LOG_ERROR("serialize xml failed with xml_schema::Exception, {}", e.what());
    return WriteResult::kFailed;
  } catch (...) {
    LOG_ERROR("serialize xml failed with unknown exception");
    return WriteResult::kFailed;
  }
  if (!OpenXML(true)) return WriteResult::kOpenFailed;
  const std::string text = out.str();
  DWORD written = 0;
  bool ok = true;
  // WriteFile can succeed with fewer bytes than asked, so the count is checked too; a short
  // document must not be renamed into place.
  if (!WriteFile(temp_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    LOG_ERROR("WriteFile(\"{}\") failed, last error {}", kr::ToString(tempPath_), GetLastError());
    ok = false;
  } else if (!FlushFileBuffers(temp_)) {
    LOG_ERROR("FlushFileBuffers(\"{}\") failed, last error {}", kr::ToString(tempPath_),
              GetLastError());
    ok = false;
  }
  // The handle must be closed before the rename: it was opened without FILE_SHARE_DELETE, so
  // MoveFileExW would fail with a sharing violation. Resetting temp_ keeps the destructor from
  // closing it twice.
  CloseHandle(temp_);
  temp_ = nullptr;
  if (!ok) {
    DeleteFileW(tempPath_.c_str());
    return WriteResult::kFailed;
  }
  // A settings file that cannot be replaced (read-only, in use) counts as not opened.
  if (!MoveFileExW(tempPath_.c_str(), path_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    LOG_ERROR("MoveFileExW(\"{}\", \"{}\") failed, last error {}", kr::ToString(tempPath_),
              kr::ToString(path_), GetLastError());
    DeleteFileW(tempPath_.c_str());
    return WriteResult::kOpenFailed;
  }
  return WriteResult::kWritten;
}

bool ConfigManager::Init() {
  if (file_.is_open()) {
    LOG_INFO("already inited");
    return true;
  }
  // On a first run there is no file, so the defaults from the constructor are written and read
  // back through the same path as an existing document.
  if (!OpenXML(false)) {
    LOG_WARN("OpenXML failed");
    WriteResult written = WriteDocument();
    if (written == WriteResult::kOpenFailed) LOG_WARN("OpenXML for write failed");
    if (written != WriteResult::kWritten) return false;
    if (!OpenXML(false)) {
      LOG_WARN("OpenXML for read failed");
      return false;
    }
  }

  // Stays null when parsing throws, which is what selects the fallback at the end. A missing edge
  // in Region is one such case.
  std::unique_ptr<Zavora> doc;
  try {
    doc = ParseZavora(file_, xml_schema::flags::dont_validate, xml_schema::properties());
  } catch (const xml_schema::exception& e) {
    LOG_ERROR("deserialize xml failed with xml_schema::Exception, {}", e.what());
  } catch (...) {
    LOG_ERROR("deserialize xml failed with unknown exception");
  }
  file_.flush();
  // Closed before anything else happens, because the fallback below has to replace this very file.
  file_.close();

  if (doc) {
    // Converted before the copy, so the shared tree never holds the protected form.
    doc->user().token(UnprotectToken(doc->user().token()));
    {
      auto lock = Lock();
      user(doc->user());
      conf(doc->conf());
    }
    // Called after the lock is released, so other threads can read settings while the requests
    // run. Their outcome does not change the result: a failed request is logged and the current
    // values stay.
    GetConfig();
    GetHomeNotice();
    return true;
  }

  LOG_WARN("deserialize config failed, generate default");
  WriteResult written = WriteDocument();
  if (written == WriteResult::kOpenFailed) LOG_WARN("OpenXML for write failed");
  if (written != WriteResult::kWritten) return false;
  // Only a check that the new file can be read; the tree in memory already matches it.
  if (!OpenXML(false)) {
    LOG_WARN("OpenXML for read failed");
    return false;
  }
  file_.close();
  return true;
}

void ConfigManager::Flush() {
  // Held for the whole write: the tree cannot change while it is copied by a thread that honours
  // the lock, and two flushes cannot use temp_ and tempPath_ at once.
  auto lock = Lock();
  if (WriteDocument() == WriteResult::kOpenFailed) LOG_WARN("OpenXML for write failed");
}

void ConfigManager::GetConfig() {
  // Asks for both keys in one request, as "&key=qq_kefu,trans_config". The leading "&" presumes
  // that ApiUrl has already begun the query.
  std::string url = kr::ApiUrl("/config/get") + "&key=" + "qq_kefu" + "," + "trans_config";
  std::string error;
  std::string resp;
  int status = 0;
  if (!kr::Singleton<kr::Http>::Instance()->GetSync(error, status, resp, url, ApiHeaders(), -1)) {
    LOG_WARN("request config failed, msg {}, code {}, resp {}", error, status, resp);
    return;
  }
  ParseConfig(resp);
}

void ConfigManager::GetHomeNotice() {
  std::string url = kr::ApiUrl("/banner/list") + "&category=home_notice";
  std::string error;
  std::string resp;
  int status = 0;
  if (!kr::Singleton<kr::Http>::Instance()->GetSync(error, status, resp, url, ApiHeaders(), -1)) {
    LOG_WARN("request notice failed, msg {}, code {}, resp {}", error, status, resp);
    return;
  }
  ParseHomeNotice(resp);
}

namespace {

// The envelope of a server-state reply; false, with its log line, unless "code" is 0. `what`
// names the request in the lines ("config", "banner"); the settings reply's type errors carry
// the library's id and text, the notice's do not.
bool ReadServerReply(const std::string& resp, const char* what, bool typeDetail,
                     kr::ApiReply& reply) {
  reply = kr::ReadApiReply(resp);
  switch (reply.read) {
    case kr::ApiReply::Read::kEmpty:
      LOG_WARN("request {} failed, resp is empty", what);
      return false;
    case kr::ApiReply::Read::kSyntax:
      LOG_ERROR("parse json failed with exception, byte {}, id {}, {}, json is \r\n {}",
                reply.byte, reply.errorId, reply.error, resp);
      return false;
    case kr::ApiReply::Read::kType:
      if (typeDetail) {
        LOG_ERROR("parse json failed with exception, id {}, {}, json is \r\n {}", reply.errorId,
                  reply.error, resp);
      } else {
        LOG_ERROR("parse json failed with exception, json is \r\n{}", resp);
      }
      return false;
    case kr::ApiReply::Read::kCode:
      LOG_WARN("request {} failed, code {}, msg {}", what, reply.codeValue.dump(), reply.msg);
      return false;
    case kr::ApiReply::Read::kOk:
      break;
  }
  if (reply.code != 0) {
    LOG_WARN("request {} failed, code {}, msg {}", what, reply.code, reply.msg);
    return false;
  }
  return true;
}

}  // namespace

// Members are read with the non-const operator[] on purpose: an absent member reads as null, so a
// missing value is reported as a type error naming what was found.
void ConfigManager::ParseConfig(const std::string& resp) {
  auto lock = Lock();
  kr::ApiReply reply;
  if (!ReadServerReply(resp, "config", true, reply)) return;
  try {
    nlohmann::json& config = reply.data["config"];
    if (config.is_object() && config.contains("qq_kefu")) config["qq_kefu"].get<std::string>();
    if (config.is_object() && config.contains("trans_config")) {
      nlohmann::json trans = nlohmann::json::parse(config["trans_config"].get<std::string>());
      if (trans.contains("precise_ocr")) {
        trans["precise_ocr"].get<std::string>();
      } else if (trans.contains("precise_orc")) {
        trans["precise_orc"].get<std::string>();
      }
      trans["vertical_ocr"].get<std::string>();
      const nlohmann::json& paragraph = trans["paragraph_parse"];
      bool value = paragraph.is_number_integer() ? paragraph.get<int64_t>() != 0
                                                 : paragraph.get<bool>();
      paragraphParse_ = value;
    }
  } catch (const nlohmann::json::parse_error& e) {
    LOG_ERROR("parse json failed with exception, byte {}, id {}, {}, json is \r\n {}", e.byte,
              e.id, e.what(), resp);
  } catch (const nlohmann::json::type_error& e) {
    LOG_ERROR("parse json failed with exception, id {}, {}, json is \r\n {}", e.id, e.what(),
              resp);
  } catch (...) {
    LOG_ERROR("parse json failed with exception, json is \r\n{}", resp);
  }
}

void ConfigManager::ParseHomeNotice(const std::string& resp) {
  auto lock = Lock();
  kr::ApiReply reply;
  if (!ReadServerReply(resp, "banner", false, reply)) return;
  try {
    // An array's elements, an object's member values; null has none.
    for (nlohmann::json& banner : reply.data["banners"]) {
      nlohmann::json& bannerCode = banner["bannerCode"];
      if (!bannerCode.is_string() || bannerCode.get<std::string>() != "home_notice_1") continue;
      noticeTitle_ = kr::ToUnicode(banner["title"].get<std::string>());
      nlohmann::json action = nlohmann::json::parse(banner["action"].get<std::string>());
      noticeUrl_ = action["params"]["url"].get<std::string>();
    }
  } catch (const nlohmann::json::parse_error& e) {
    LOG_ERROR("parse json failed with exception, byte {}, id {}, {}, json is \r\n {}", e.byte,
              e.id, e.what(), resp);
  } catch (...) {
    LOG_ERROR("parse json failed with exception, json is \r\n{}", resp);
  }
}
