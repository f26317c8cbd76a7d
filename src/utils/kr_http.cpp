#include "utils/kr_http.h"

#include <shellapi.h>

#include <cctype>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <utility>

#include <curl/curl.h>

#include "utils/kr_api_reply.h"
#include "utils/kr_env.h"
#include "utils/kr_log.h"
#include "utils/kr_reply_code.h"
#include "utils/kr_shell.h"
#include "utils/kr_string.h"
#include "utils/kr_tls.h"

namespace kr {

namespace {

struct EasyHandle {
  CURL* curl = nullptr;
  ~EasyHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// A transfer's own multi handle, when it has no session's.
struct MultiHandle {
  CURLM* multi = nullptr;
  ~MultiHandle() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

// The one easy handle of a transfer, run through a multi handle so that a cancel flag is seen
// while the transfer waits on its socket. Taken out again at the end; the connection stays in
// the multi handle's cache for the session's next request.
struct AddedHandle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~AddedHandle() {
    if (multi != nullptr) curl_multi_remove_handle(multi, easy);
  }
};

// What the transfer callbacks of one request see.
struct TransferState {
  std::string* reply = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const std::atomic<bool>* abort = nullptr;
  bool cancelled = false;
  bool tooLarge = false;
};

bool IsCancelled(const std::atomic<bool>* cancel, const std::atomic<bool>* abort) {
  return (cancel != nullptr && cancel->load()) || (abort != nullptr && abort->load());
}

// A CR or LF in a header line would start another header on the wire.
bool HoldsLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

bool IsHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Blanks, controls and invisible format characters beyond ASCII.
bool IsBlankOrControl(wchar_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
      return false;
  }
  return true;
}

}  // namespace

void HttpSession::Close() {
  // The multi handle holds the connection; the easy handle is no longer added to it.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  multi_ = nullptr;
  easy_ = nullptr;
}

HttpQueue::HttpQueue() {
  InitializeCriticalSection(&section_);
  InitializeConditionVariable(&condition_);
}

HttpQueue::~HttpQueue() { DeleteCriticalSection(&section_); }

bool HttpQueue::Pop(HttpRequest& request) {
  EnterCriticalSection(&section_);
  while (queue_.empty() && !closed_) SleepConditionVariableCS(&condition_, &section_, INFINITE);
  if (queue_.empty()) {
    LeaveCriticalSection(&section_);
    return false;
  }
  request = queue_.front();
  queue_.pop_front();
  LeaveCriticalSection(&section_);
  return true;
}

void HttpQueue::Push(const HttpRequest& request) { queue_.push_back(request); }

void HttpQueue::Post(const HttpRequest& request) {
  EnterCriticalSection(&section_);
  WakeConditionVariable(&condition_);
  Push(request);
  LeaveCriticalSection(&section_);
}

void HttpQueue::Close() {
  EnterCriticalSection(&section_);
  closed_ = true;
  WakeAllConditionVariable(&condition_);
  LeaveCriticalSection(&section_);
}

void HttpQueue::Open() {
  EnterCriticalSection(&section_);
  closed_ = false;
  LeaveCriticalSection(&section_);
}

size_t HttpQueue::Size() {
  EnterCriticalSection(&section_);
  size_t n = queue_.size();
  LeaveCriticalSection(&section_);
  return n;
}

bool Http::Init() {
  if (reqTh_.joinable()) {
    LOG_INFO("already inited");
    return true;
  }
  // ZAVORA_TEST_FAULT=http_init fails as a failed libcurl initialisation does, which nothing
  // outside the process can cause once start-up has initialised libcurl itself.
  CURLcode code =
      TestFaultSet("http_init") ? CURLE_FAILED_INIT : curl_global_init(CURL_GLOBAL_ALL);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_global_init failed with {}, {}", static_cast<int>(code),
              curl_easy_strerror(code));
    return false;
  }
  reqQueue_.Open();
  respQueue_.Open();
  respTh_ = std::thread(&Http::RespTh, this);
  reqTh_ = std::thread(&Http::ReqTh, this);
  return true;
}

void Http::Uninit() {
  if (!reqTh_.joinable()) return;
  // The request thread hands over its last records before the response thread is told that
  // no more will come, so every queued callback runs.
  reqQueue_.Close();
  reqTh_.join();
  respQueue_.Close();
  if (respTh_.joinable()) respTh_.join();
  curl_global_cleanup();
}

void Http::AbortTransfers() {
  abort_ = true;
  std::lock_guard<std::mutex> lock(transfersMutex_);
  for (CURLM* multi : transfers_) curl_multi_wakeup(multi);
}

void Http::Track(CURLM* multi, bool running) {
  std::lock_guard<std::mutex> lock(transfersMutex_);
  if (running) {
    transfers_.insert(multi);
  } else {
    transfers_.erase(multi);
  }
}

bool Http::checkRequest(const std::string& url, const HttpHeaders& headers) {
  if (url.empty()) {
    LOG_WARN("param is invalid");
    return false;
  }
  for (const auto& header : headers) {
    if (header.first.empty()) {
      LOG_WARN("key is empy");
      return false;
    }
  }
  return true;
}

// The caller has checked the request and logs its failure, so the lines name GetSync/PostSync.
bool Http::SyncRequest(bool post, std::string& error, int& status, std::string& reply,
                       const std::string& url, const HttpHeaders& headers,
                       const std::string& body, int timeoutMs,
                       const std::atomic<bool>* cancel, HttpSession* session) {
  HttpRequest request;
  request.cancel = cancel;
  request.post = post;
  request.url = url;
  request.headers = headers;
  if (post) request.body = body;
  request.timeoutMs = timeoutMs < 1 ? defaultTimeoutMs_ : timeoutMs;
  request.checkReply = session == nullptr || session->checkReplies_;
  bool performed = RequestOnce(request, session);
  error = request.error;
  status = request.status;
  reply = request.reply;
  return performed;
}

bool Http::GetSync(std::string& error, int& status, std::string& reply, const std::string& url,
                   const HttpHeaders& headers, int timeoutMs,
                   const std::atomic<bool>* cancel, HttpSession* session) {
  if (!checkRequest(url, headers)) {
    error = "request is invalid";
    LOG_WARN("request is invalid");
    return false;
  }
  bool ok = SyncRequest(false, error, status, reply, url, headers, std::string(), timeoutMs,
                        cancel, session);
  if (!ok) LOG_WARN("RequestOnce failed");
  return ok;
}

bool Http::PostSync(std::string& error, int& status, std::string& reply, const std::string& url,
                    const HttpHeaders& headers, const std::string& body, int timeoutMs,
                    const std::atomic<bool>* cancel, HttpSession* session) {
  if (!checkRequest(url, headers)) {
    error = "request is invalid";
    LOG_WARN("request is invalid");
    return false;
  }
  bool ok =
      SyncRequest(true, error, status, reply, url, headers, body, timeoutMs, cancel, session);
  if (!ok) LOG_WARN("RequestOnce failed");
  return ok;
}

bool Http::GetAsync(Callback callback, const std::string& url, const HttpHeaders& headers) {
  if (!checkRequest(url, headers)) {
    LOG_WARN("request is invalid");
    return false;
  }
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.timeoutMs = defaultTimeoutMs_;
  request.checkReply = true;
  request.callback = std::move(callback);
  reqQueue_.Post(request);
  return true;
}

void Http::ReqTh() {
  LOG_INFO("request thread in");
  HttpRequest request;
  while (reqQueue_.Pop(request)) {
    if (!RequestOnce(request)) LOG_WARN("request once failed");
    respQueue_.Post(request);
    request = HttpRequest();
  }
  LOG_INFO("request thread out");
}

void Http::RespTh() {
  LOG_INFO("response thread in");
  HttpRequest request;
  while (respQueue_.Pop(request)) {
    if (request.callback) {
      request.callback(request.ok, request.error, request.status, request.reply, request.url,
                       request.body, request.timeoutMs);
    }
    request = HttpRequest();
  }
  LOG_INFO("response thread out");
}

int Http::OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* state = static_cast<TransferState*>(user);
  if (IsCancelled(state->cancel, state->abort)) state->cancelled = true;
  // Non-zero makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  return state->cancelled ? 1 : 0;
}

bool Http::Perform(CURL* curl, CURLM* shared, bool cancellable, CURLcode& code) {
  code = CURLE_FAILED_INIT;
  MultiHandle own;
  CURLM* multi = shared;
  if (multi == nullptr) {
    own.multi = curl_multi_init();
    multi = own.multi;
  }
  if (multi == nullptr) {
    LOG_ERROR("curl_multi_init failed");
    return false;
  }
  CURLMcode mcode = curl_multi_add_handle(multi, curl);
  if (mcode != CURLM_OK) {
    LOG_ERROR("curl_multi_add_handle failed with {}, {}", static_cast<int>(mcode),
              curl_multi_strerror(mcode));
    return false;
  }
  AddedHandle added{multi, curl};
  // Registered before the first look at the abort flag: AbortTransfers either wakes this
  // transfer or has set the flag before it is read.
  Track(multi, true);
  // libcurl calls the transfer-info callback on every pass; without a cancel flag nothing needs
  // a pass before its own next event.
  const int waitMs = cancellable ? kCancelCheckMs : 1000;
  for (;;) {
    int running = 0;
    mcode = curl_multi_perform(multi, &running);
    if (mcode != CURLM_OK) break;
    if (running == 0) break;
    mcode = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    if (mcode != CURLM_OK) break;
  }
  Track(multi, false);
  if (mcode != CURLM_OK) {
    LOG_ERROR("curl_multi_perform failed with {}, {}", static_cast<int>(mcode),
              curl_multi_strerror(mcode));
    return false;
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) code = msg->data.result;
  }
  return true;
}

size_t Http::OnWriteData(void* data, size_t size, size_t count, void* user) noexcept {
  auto* state = static_cast<TransferState*>(user);
  const size_t n = size * count;
  // A short count makes libcurl end the transfer with CURLE_WRITE_ERROR.
  if (n > kMaxReplyBytes - state->reply->size()) {
    state->tooLarge = true;
    return 0;
  }
  try {
    state->reply->append(static_cast<const char*>(data), n);
  } catch (...) {
    state->tooLarge = true;
    return 0;
  }
  return n;
}

bool Http::RequestOnce(HttpRequest& request, HttpSession* session) {
  request.ok = false;
  // A session's handle keeps its connection; a request without one has a handle of its own.
  EasyHandle easy;
  if (session != nullptr) {
    if (session->easy_ == nullptr) session->easy_ = curl_easy_init();
    if (session->multi_ == nullptr) session->multi_ = curl_multi_init();
    if (session->easy_ == nullptr || session->multi_ == nullptr) session->Close();
    // The options of the last request go; its connection stays.
    if (session->easy_ != nullptr) curl_easy_reset(session->easy_);
  } else {
    easy.curl = curl_easy_init();
  }
  CURL* curl = session != nullptr ? session->easy_ : easy.curl;
  if (curl == nullptr) {
    request.error = "curl_easy_init failed";
    LOG_ERROR("curl_easy_init failed");
    return false;
  }
  curl_slist* headerList = nullptr;
  // Each option in order; the first failure logs its own line and ends the request.
  auto fail = [&]() {
    request.error = "generate request failed";
    if (headerList != nullptr) curl_slist_free_all(headerList);
    return false;
  };
  CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_URL, {}) failed with {}, {}", request.url,
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  code = curl_easy_setopt(curl, CURLOPT_POST, request.post ? 1L : 0L);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_POST, {}) failed with {}, {}", request.post,
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  if (request.post) {
    code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    if (code != CURLE_OK) {
      LOG_ERROR("curl_easy_setopt(..., CURLOPT_POSTFIELDS, ...) failed with {}, {}",
                static_cast<int>(code), curl_easy_strerror(code));
      return fail();
    }
    code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    if (code != CURLE_OK) {
      LOG_ERROR("curl_easy_setopt(..., CURLOPT_POSTFIELDSIZE, {}) failed with {}, {}",
                request.body.size(), static_cast<int>(code), curl_easy_strerror(code));
      return fail();
    }
  }
  code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Http::OnWriteData);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_WRITEFUNCTION, ...) failed with {}, {}",
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  TransferState state;
  state.reply = &request.reply;
  state.cancel = request.cancel;
  state.abort = &abort_;
  code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_WRITEDATA, ...) failed with {}, {}",
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  // Several threads run transfers at once.
  code = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_NOSIGNAL, 1) failed with {}, {}",
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  code = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutMs));
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_CONNECTTIMEOUT_MS, {}) failed with {}, {}",
              request.timeoutMs, static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  code = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_TIMEOUT_MS, {}) failed with {}, {}",
              request.timeoutMs, static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  code = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Http::OnTransferInfo);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_XFERINFOFUNCTION, ...) failed with {}, {}",
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  code = curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_VERBOSE, {}) failed with {}, {}", false,
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  // "Name:value" with no blank; libcurl sends no custom header whose value is empty.
  for (const auto& header : request.headers) {
    // The value may be a token: only the name is logged.
    if (HoldsLineBreak(header.first) || HoldsLineBreak(header.second)) {
      LOG_WARN("header {} refused, it holds a line break", header.first);
      continue;
    }
    std::string line = header.first + ":" + header.second;
    curl_slist* grown = curl_slist_append(headerList, line.c_str());
    if (grown == nullptr) {
      LOG_ERROR("curl_slist_append failed, no enough memory");
      return fail();
    }
    headerList = grown;
  }
  code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_HTTPHEADER, ...) failed with {}, {}",
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }
  // Peer and host verification stay on (libcurl's defaults); the trusted roots are the user's.
  const std::string roots = kr::CachedTrustedRootsPem();
  curl_blob rootsBlob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  code = curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &rootsBlob);
  if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_setopt(..., CURLOPT_CAINFO_BLOB, ...) failed with {}, {}",
              static_cast<int>(code), curl_easy_strerror(code));
    return fail();
  }

  // A request that starts after its flag or the abort was set makes no connection at all.
  if (IsCancelled(request.cancel, &abort_)) {
    state.cancelled = true;
    code = CURLE_ABORTED_BY_CALLBACK;
  }
  CURLM* multi = session != nullptr ? session->multi_ : nullptr;
  if (!state.cancelled && !Perform(curl, multi, request.cancel != nullptr, code)) {
    request.error = "perform request failed";
  } else if (state.cancelled) {
    LOG_WARN("request cancelled, url {}", request.url);
    request.error = kHttpCancelledError;
    request.reply.clear();
  } else if (state.tooLarge) {
    LOG_ERROR("reply of more than {} bytes refused, url {}", kMaxReplyBytes, request.url);
    request.error = kHttpReplyTooLargeError;
    request.reply.clear();
  } else if (code != CURLE_OK) {
    LOG_ERROR("curl_easy_perform failed with {}, {}", static_cast<int>(code),
              curl_easy_strerror(code));
    request.error = "perform request failed";
  } else {
    long status = 0;
    code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
      LOG_ERROR("curl_easy_getinfo failed with {}, {}", static_cast<int>(code),
                curl_easy_strerror(code));
      request.error = "get response code failed";
    } else {
      request.status = static_cast<int>(status);
      if (status == 200) {
        request.ok = true;
        if (request.checkReply) checkNeedLogin(request.reply);
      } else {
        LOG_ERROR("http request failed with response code {}", status);
        request.error = "response error";
      }
    }
  }
  // The handle goes first, then the header list it points to; a session's handle forgets it.
  if (session != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  } else {
    curl_easy_cleanup(easy.curl);
    easy.curl = nullptr;
  }
  if (headerList != nullptr) curl_slist_free_all(headerList);
  return request.ok;
}

void Http::SetKickedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(kickedMutex_);
  kicked_ = std::move(hook);
}

void Http::checkNeedLogin(const std::string& reply) {
  ApiReply envelope = ReadApiReply(reply, MsgRule::kOptional);
  if (envelope.read == ApiReply::Read::kSyntax) {
    // Only the position and the size: the replies of the sign-in paths carry the access token,
    // and the parser's own message quotes what it last read.
    LOG_ERROR("parse json failed with exception, byte {}, id {}, json is {} bytes", envelope.byte,
              envelope.errorId, reply.size());
    return;
  }
  // Here "code" may also come as text holding the number.
  int code = 0;
  if (!ReadReplyCodeOrText(envelope.codeValue, code) || code != kApiCodeKicked) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(kickedMutex_);
    hook = kicked_;
  }
  // Outside the lock: the hook waits for the windows, which may make requests of their own.
  if (hook) hook();
}

bool IsWebUrl(const std::wstring& url) {
  std::string scheme;
  for (size_t i = 0; i < url.size() && i < 8 && url[i] < 0x80; ++i) {
    scheme += static_cast<char>(url[i]);
  }
  if (!StartsWithNoCase(scheme, "http://") && !StartsWithNoCase(scheme, "https://")) return false;
  static const wchar_t kAllowed[] = L"-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < url.size(); ++i) {
    wchar_t c = url[i];
    if (c >= 0x80) {
      if (IsBlankOrControl(c)) return false;
    } else if (c == L'%') {
      if (i + 2 >= url.size() || !IsHexDigit(url[i + 1]) || !IsHexDigit(url[i + 2])) return false;
    } else if (!std::iswalnum(c) && std::wcschr(kAllowed, c) == nullptr) {
      return false;
    }
  }
  return true;
}

bool Http::OpenUrlWithDefaultBrowser(const std::string& url) {
  std::wstring wide = ToWString(url);
  if (url.empty() || !IsWebUrl(wide)) {
    LOG_WARN("url is invalid");
    return false;
  }
  // Not ShellExecuteW first: from an elevated client the browser would start elevated too.
  if (OpenThroughDesktopShell(wide)) return true;
  HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), L"", nullptr, SW_SHOW);
  const DWORD error = GetLastError();
  auto value = reinterpret_cast<intptr_t>(result);
  if (value > 32) return true;
  // Without the query: a sign-in page's state is a bearer secret until its token is issued.
  LOG_ERROR("ShellExecute failed with {}, url {}, last error {}", value,
            url.substr(0, url.find('?')), error);
  return false;
}

}  // namespace kr
