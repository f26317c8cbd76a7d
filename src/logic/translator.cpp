/*
 * Runs a single worker thread that takes captured frames from a bounded queue, recognises their
 * text, has new text translated over HTTPS and reports the outcome through a callback. Callers
 * queue frames or ask for a reset under the mutex; the worker takes one task together with any
 * pending reset, then works without the lock. The engine and the record of the last repeatable
 * frame are used by the worker alone while it runs, which is why they need no lock. Init starts
 * the worker, and Uninit has to join it before the object is destroyed.
 */
#include "logic/translator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "config/config_manager.h"
#include "logic/ocr/model_key.h"
#include "logic/ocr/ocr_lite_caller.h"
#include "logic/paragraph.h"
#include "translate_build_config.h"
#include "utils/kr_env.h"
#include "utils/kr_hex.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"
#include "utils/kr_tls.h"
#include "utils/kr_uuid.h"

const std::map<int, std::string> kLangIndex = {
    {0, "chs"}, {1, "cht"}, {2, "eng"}, {3, "fre"}, {4, "jap"},
    {5, "kor"}, {6, "por"}, {7, "rus"}, {8, "spa"}, {9, "tha"},
};

// Scans the values, as the map is ordered by index. "jap" gives 4; an empty or unknown code gives
// 0, the index of "chs".
int LangIndexOf(const std::string& code) {
  if (code.empty()) return 0;
  for (const auto& [index, name] : kLangIndex) {
    if (name == code) return index;
  }
  return 0;
}

namespace {

// Arguments of every detect call: the capture is scaled so its shorter side is 64 pixels.
constexpr int kOcrBorder = 0;
constexpr int kOcrTargetSize = 64;
constexpr float kOcrMinBoxScore = 0.6f;
constexpr float kOcrPixelThreshold = 0.4f;
constexpr float kOcrExpandRatio = 2.2f;

// Limits connecting and, separately, the whole transfer. curl_easy_setopt is variadic and reads a
// long for these options, hence the type.
constexpr long kTranslateTimeoutMs = 3000;
// Inputs of at most this many UTF-16 code units are signed whole; longer ones by their ends.
constexpr std::size_t kSignWholeLimit = 20;
constexpr std::size_t kSignEndUnits = 10;

const char kDetModel[] = "det.enc";

const std::map<int, std::string>& TranslateLangCodes() {
  // Built on first use; C++ makes that first use safe against concurrent callers.
  static const std::map<int, std::string> kTranslateLangCode = {
      {0, "zh-CHS"}, {1, "zh-CHT"}, {2, "en"}, {3, "fr"}, {4, "ja"},
      {5, "ko"},     {6, "pt"},     {7, "ru"}, {8, "es"}, {9, "th"},
  };
  return kTranslateLangCode;
}

// A language without a row can still be a translation target, but a task that has it as its source
// fails in OCRCreate.
const std::map<int, OcrModelInfo>& OcrModelTable() {
  // Portuguese (6) and Spanish (8) have no recogniser.
  static const std::map<int, OcrModelInfo> kOcrModelTable = {
      {0, {"ocr_zh_models\\keys.txt", "ocr_zh_models\\rec.enc", "cn"}},
      {1, {"ocr_cht_models\\keys.txt", "ocr_cht_models\\rec.enc", "cn"}},
      {2, {"ocr_en_models\\keys.txt", "ocr_en_models\\rec.enc", "en"}},
      {3, {"ocr_fr_models\\keys.txt", "ocr_fr_models\\rec.enc", "fr"}},
      {4, {"ocr_jp_models\\keys.txt", "ocr_jp_models\\rec.enc", "ja"}},
      {5, {"ocr_kr_models\\keys.txt", "ocr_kr_models\\rec.enc", "kr"}},
      {7, {"ocr_ru_models\\keys.txt", "ocr_ru_models\\rec.enc", "ru"}},
      {9, {"ocr_th_models\\keys.txt", "ocr_th_models\\rec.enc", "th"}},
  };
  return kOcrModelTable;
}

// initModels takes the vector by non-const reference, so it cannot be given the constant array;
// one copy serves every engine created here.
std::vector<unsigned>& ModelKey() {
  static std::vector<unsigned> key(std::begin(kModelKey), std::end(kModelKey));
  return key;
}

// The environment variable `name` when it is set (even to ""), otherwise the build setting.
std::string Setting(const char* name, const char* built) {
  std::string value(256, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? built : std::string();
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

// Works on bytes, so a multi-byte UTF-8 character gives one escape per byte: é is C3 A9 and
// becomes %C3%A9. The newline between lines becomes %0A.
std::string PercentEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // Where char is signed, a byte above 0x7F would be negative, and b >> 4 would index before the
    // start of the digits.
    unsigned char b = static_cast<unsigned char>(c);
    bool bare = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                b == '-' || b == '.' || b == '_' || b == '~';
    if (bare) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0F]);
    }
  }
  return out;
}

// Counts UTF-16 units, not bytes: 15 Cyrillic letters take 30 bytes of UTF-8 but are 15 units, so
// they are signed whole.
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
  errno = 0;
  long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

// The request's libcurl handle and header list, released on every path.
struct CurlRequest {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Nulls both pointers, so the destructor that runs after an explicit call frees nothing twice.
  void Release() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
    headers = nullptr;
    easy = nullptr;
  }
  ~CurlRequest() { Release(); }
};

}  // namespace

TranslateService TranslateServiceSettings() {
  TranslateService s;
  s.url = Setting("ZAVORA_TRANSLATE_URL", ZAVORA_TRANSLATE_URL);
  s.appKey = Setting("ZAVORA_TRANSLATE_APP_KEY", ZAVORA_TRANSLATE_APP_KEY);
  s.appSecret = Setting("ZAVORA_TRANSLATE_APP_SECRET", ZAVORA_TRANSLATE_APP_SECRET);
  return s;
}

Translator::Translator() = default;

// The worker uses the engine, and destroying a joinable std::thread ends the process, so Uninit
// must have joined it before.
Translator::~Translator() { delete ocr; }

void Translator::Init(ITranslatorCallback* cb) {
  if (callback != nullptr) {
    LOG_INFO("translator is already inited");
    return;
  }
  // Set before the thread starts, because the worker reads it; a non-null value also marks the
  // translator as running.
  callback = cb;
  try {
    worker = std::thread(&Translator::TaskTh, this);
  } catch (const std::system_error& e) {
    // Without a worker, Uninit has nothing to stop and a later Init may try again.
    LOG_ERROR("create task thread failed with {}, {}", e.code().value(), e.what());
    callback = nullptr;
  }
}

// Waits for the task in hand, which can include a recognition and a request of up to 3 seconds. It
// must not be called from the callback, which runs on the worker and would make that thread join
// itself. The callback pointer is cleared only after the join, as Report uses it until then.
void Translator::Uninit() {
  if (callback == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex: otherwise the worker could test its wait condition, miss both the
    // change and the notification, and sleep on.
    quit = true;
    cond.notify_one();
  }
  if (worker.joinable()) worker.join();
  callback = nullptr;
}

// True means queued, not translated; the outcome comes through the callback. A full queue refuses
// the new task and keeps the older ones.
bool Translator::Do(int id, int srcLang, int dstLang, const std::string& image,
                    const RECT& rect) {
  std::lock_guard<std::mutex> lock(mutex);
  if (tasks.size() >= kTaskQueueLimit) {
    LOG_WARN("translate queue full");
    return false;
  }
  TranslatorSource task;
  task.id = id;
  task.srcLang = srcLang;
  task.dstLang = dstLang;
  task.image = image;
  task.rect = rect;
  tasks.push_back(std::move(task));
  cond.notify_one();
  return true;
}

// Drops the waiting tasks but leaves a running one to finish and report. The engine belongs to the
// worker, so only a flag is set here, and it is acted on with the next task.
void Translator::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  tasks.clear();
  resetPending = true;
}

// Compares the sizes of the regions, not their positions, so a moved region with equal pixels
// still matches. The pixels come last because they are the costly test. The target language is
// left out, since a repeatable outcome holds no translation.
bool Translator::SameAsLast(const TranslatorSource& task) const {
  return lastRepeatable && ocr != nullptr && ocrLang == task.srcLang &&
         task.rect.right - task.rect.left == lastRect.right - lastRect.left &&
         task.rect.bottom - task.rect.top == lastRect.bottom - lastRect.top &&
         task.image == lastImage;
}

void Translator::TaskTh() {
  LOG_INFO("task thread in");
  // Read once, so a later change of the setting does not reach a running worker.
  const bool paragraphParse = ConfigManager::Instance()->GetParagraphParse();
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    if (quit) {
      lock.unlock();
      LOG_INFO("task thread out");
      return;
    }
    if (tasks.empty()) {
      cond.wait(lock, [this] { return quit || !tasks.empty(); });
      if (tasks.empty()) continue;
    }
    TranslatorSource task = std::move(tasks.front());
    tasks.pop_front();
    // Taken under the same lock as the task: a Reset that comes later applies to the next task,
    // not to this one.
    const bool reset = resetPending;
    resetPending = false;
    lock.unlock();

    if (callback == nullptr) {
      LOG_WARN("no callback");
      continue;
    }
    if (reset) {
      lastRepeatable = false;
      if (ocr != nullptr) ocr->resetChange();
    }

    bool unchanged = false;
    std::vector<TranslatorResult> lines;
    // For three equal frames with new text, the first is translated and the second goes to the
    // engine again; if the engine calls it unchanged, the third is answered here without
    // recognition.
    if (SameAsLast(task)) {
      Report(true, lastUnchanged, task, lines);
      continue;
    }
    lastRepeatable = false;
    if (!OCR(unchanged, task, lines)) {
      LOG_WARN("OCR failed for task id {}", task.id);
      Report(false, unchanged, task, lines);
      continue;
    }
    if (unchanged || lines.empty()) {
      // Stored only for outcomes without lines, so repeating one needs nothing more than the
      // unchanged flag.
      lastRepeatable = true;
      lastUnchanged = unchanged;
      lastRect = task.rect;
      lastImage = task.image;
      Report(true, unchanged, task, lines);
      continue;
    }
    if (paragraphParse) ParagraphParse(lines);
    if (!Translate(lines)) {
      LOG_WARN("Translate failed");
      Report(false, unchanged, task, lines);
      continue;
    }
    Report(true, unchanged, task, lines);
  }
}

// Called on the worker without the mutex held, so the callback can call Do or Reset without a
// deadlock.
void Translator::Report(bool success, bool unchanged, const TranslatorSource& task,
                        const std::vector<TranslatorResult>& lines) {
  callback->OnTranslatorResult(task.id, success, unchanged, task, lines);
}

bool Translator::OCR(bool& unchanged, const TranslatorSource& task,
                     std::vector<TranslatorResult>& lines) {
  if (!OCROnnx(unchanged, task, lines)) {
    LOG_WARN("OCROnnx failed");
    return false;
  }
  return true;
}

bool Translator::OCROnnx(bool& unchanged, const TranslatorSource& task,
                         std::vector<TranslatorResult>& lines) {
  unchanged = false;
  // The right and bottom edges are exclusive: left 100, right 420, top 50 and bottom 114 give 320
  // x 64, which needs 61440 bytes.
  const int width = task.rect.right - task.rect.left;
  const int height = task.rect.bottom - task.rect.top;
  // The engine reads width x height x 3 bytes; a frame that holds fewer is refused.
  if (width < 1 || height < 1 ||
      task.image.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    LOG_WARN("image of task {} holds {} bytes, too few for {}x{}", task.id, task.image.size(),
             width, height);
    return false;
  }
  if (ocr == nullptr || ocrLang != task.srcLang) {
    // The old engine goes first, so two engines never exist at once.
    delete ocr;
    // Stays null when creation fails, so the next task tries again and the destructor does not
    // delete the old engine twice.
    ocr = nullptr;
    OcrLiteCaller* engine = OCRCreate(task.srcLang);
    if (engine == nullptr) {
      LOG_WARN("OCRCreate failed");
      return false;
    }
    ocr = engine;
    ocrLang = task.srcLang;
  }
  // detect only reads the pixels.
  unsigned char* pixels =
      reinterpret_cast<unsigned char*>(const_cast<char*>(task.image.data()));
  OcrResult result = ocr->detect(pixels, width, height, kOcrBorder, kOcrTargetSize,
                                 kOcrMinBoxScore, kOcrPixelThreshold, kOcrExpandRatio);
  // Three outcomes count as success: unchanged, new text in one line, and no text, where unchanged
  // stays false and no line is added.
  if (result.unchanged) {
    unchanged = true;
  } else if (!result.text.empty()) {
    TranslatorResult line;
    line.srcLang = task.srcLang;
    line.dstLang = task.dstLang;
    line.text = std::move(result.text);
    line.vertical = false;
    // The engine returns one text for the whole frame, so the box is the whole frame, in frame
    // coordinates rather than those of task.rect.
    line.box = {0, 0, width, height};
    lines.push_back(std::move(line));
  }
  return true;
}

// The caller owns the returned engine. The table is searched before anything is allocated, and an
// engine whose models do not load is deleted here, so a non-null result has its models loaded.
OcrLiteCaller* Translator::OCRCreate(int srcLang) {
  const std::map<int, OcrModelInfo>& table = OcrModelTable();
  auto row = table.find(srcLang);
  if (row == table.end()) {
    LOG_WARN("src lang {} is not supported", srcLang);
    return nullptr;
  }
  OcrLiteCaller* engine = nullptr;
  try {
    engine = new OcrLiteCaller();
  } catch (const std::bad_alloc&) {
    LOG_ERROR("create OcrLiteCaller failed");
    return nullptr;
  }
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  // The thread count holds for the calling thread, so this has to run on the worker, which also
  // calls detect.
  engine->setNumThread(static_cast<int>(info.dwNumberOfProcessors));

  // UTF-8: the engine opens its files by wide paths, whatever the folder is named.
  const std::string folder = kr::ToUtf8(kr::ExeDir()) + "\\resource\\models\\";
  const std::string det = folder + kDetModel;
  const std::string rec = folder + row->second.recPath;
  const std::string keys = folder + row->second.keysPath;
  if (!engine->initModels(det.c_str(), rec.c_str(), keys.c_str(), ModelKey(),
                          row->second.langTag.c_str())) {
    LOG_WARN("initModels failed");
    delete engine;
    return nullptr;
  }
  return engine;
}

bool Translator::Translate(std::vector<TranslatorResult>& lines) {
  if (lines.empty()) {
    LOG_WARN("no need to translate");
    return true;
  }
  return TranslateYoudao(lines);
}

bool Translator::TranslateYoudao(std::vector<TranslatorResult>& lines) {
  std::string text;
  for (const TranslatorResult& line : lines) {
    text += line.text;
    text += '\n';
  }
  std::string answer;
  if (!TranslateOnceYoudao(lines.front().srcLang, text, lines.front().dstLang, answer)) {
    LOG_WARN("TranslateOnceYoudao failed for \"{}\"", text);
    return false;
  }
  std::size_t begin = 0;
  for (TranslatorResult& line : lines) {
    if (begin > answer.size()) break;
    std::size_t end = answer.find('\n', begin);
    if (end == std::string::npos) end = answer.size();
    line.translation = kr::ToUnicodeW(answer.substr(begin, end - begin));
    begin = end + 1;
  }
  return true;
}

bool Translator::TranslateOnceYoudao(int srcLang, const std::string& text, int dstLang,
                                     std::string& answer) {
  answer.clear();
  if (text.empty()) {
    LOG_WARN("source string is empty");
    return true;
  }
  const std::map<int, std::string>& codes = TranslateLangCodes();
  auto from = codes.find(srcLang);
  if (from == codes.end()) {
    LOG_WARN("src lang {} is not supported", srcLang);
    return false;
  }
  auto to = codes.find(dstLang);
  if (to == codes.end()) {
    LOG_WARN("dst lang {} is not supported", dstLang);
    return false;
  }
  const std::string q = PercentEncode(text);
  std::string salt;
  if (!kr::UuidGenWithoutDash(salt)) {
    LOG_WARN("UuidGenWithoutDash failed");
    return false;
  }
  const std::string curtime = std::to_string(static_cast<long long>(std::time(nullptr)));
  const TranslateService service = TranslateServiceSettings();
  const std::string sign =
      kr::ToHex(Sha256(service.appKey + SignInput(text) + salt + curtime + service.appSecret));

  CurlRequest request;
  request.easy = curl_easy_init();
  if (request.easy == nullptr) {
    LOG_ERROR("curl_easy_init failed");
    return false;
  }
  request.headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  const std::string body = "q=" + q + "&from=" + from->second + "&to=" + to->second +
                           "&appKey=" + service.appKey + "&salt=" + salt +
                           "&signType=v3&sign=" + sign + "&curtime=" + curtime;
  std::string reply;
  CURL* easy = request.easy;
  curl_easy_setopt(easy, CURLOPT_URL, service.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body has to live until the transfer ends; the same goes for
  // the header list.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Translator::OnWriteData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kTranslateTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTranslateTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl checks the chain against the system's roots itself; Schannel's own check is not
  // enough (under Wine it accepts any certificate).
  const std::string roots = kr::CachedTrustedRootsPem();
  // With CURL_BLOB_COPY libcurl takes its own copy, so the blob and its text need not outlive the
  // next call.
  curl_blob rootsBlob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &rootsBlob);
  // Verbose output would show the body, and with it the signature.
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);

  CURLcode rc = curl_easy_perform(easy);
  // An HTTP error status still gives CURLE_OK, as CURLOPT_FAILONERROR is not set; the status is
  // therefore tested separately further down.
  if (rc != CURLE_OK) {
    LOG_ERROR("curl_easy_perform failed with {}", static_cast<int>(rc));
    return false;
  }
  long status = 0;
  rc = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    LOG_ERROR("curl_easy_getinfo(..., {}, ...) failed with {}",
              static_cast<int>(CURLINFO_RESPONSE_CODE), static_cast<int>(rc));
    return false;
  }
  request.Release();

  // Redirects are not followed, so a 302 ends here too.
  if (status != 200) {
    LOG_WARN("translate request failed response code {}, response msg {}", status, reply);
    return false;
  }
  // A missing member, a wrong JSON type or an empty translation array throws and lands in the
  // handlers below, so the checks inside deal only with the value of errorCode.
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

// libcurl calls this for each received chunk, so the reply is built by appending. Returning less
// than was offered aborts the transfer with CURLE_WRITE_ERROR; for an empty chunk 0 is the full
// count and no error.
std::size_t Translator::OnWriteData(char* data, std::size_t size, std::size_t count,
                                    void* user) {
  if (data == nullptr || size * count == 0 || user == nullptr) return 0;
  // libcurl passes items of one byte, so the byte count is the item count.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
