#pragma once
// HTTP(S) client of the service's web API over libcurl's easy interface, and the browser
// launcher. Synchronous requests run on the caller's thread; asynchronous ones go through a
// request thread and complete on a response thread.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "utils/kr_singleton.h"

namespace kr {

// Sent in name order; an entry with an empty value puts no header on the wire.
using HttpHeaders = std::map<std::string, std::string>;

constexpr int kDefaultHttpTimeoutMs = 3000;
// Reply "code": the account was signed in on another device.
constexpr int kApiCodeKicked = 10505;
// Error text of a request ended by its cancel flag.
constexpr char kHttpCancelledError[] = "request cancelled";
// Longest wait of a cancellable transfer between two looks at its flag.
constexpr int kCancelCheckMs = 50;
// Longest reply body kept; a longer one fails the request (the web API's replies are small).
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
// Error text of a request whose reply passed kMaxReplyBytes.
constexpr char kHttpReplyTooLargeError[] = "reply too large";

// An http or https address of URL characters only (RFC 3986, "%" followed by two hex digits);
// letters beyond ASCII pass, blanks and control characters of any script do not.
bool IsWebUrl(const std::wstring& url);

// (ok, error text, HTTP status, reply, URL, request body, time-out in ms); runs on the response
// thread.
using HttpCallback = std::function<void(bool, const std::string&, int, const std::string&,
                                        const std::string&, const std::string&, int)>;

struct HttpRequest {
  bool post = false;
  std::string url;
  HttpHeaders headers;
  std::string body;
  int timeoutMs = kDefaultHttpTimeoutMs;
  bool checkReply = true;
  HttpCallback callback;
  // Set by the caller of a synchronous request to abandon it; outlives the transfer.
  const std::atomic<bool>* cancel = nullptr;
  bool ok = false;
  std::string error;
  int status = 0;
  std::string reply;
};

// A connection kept open between the synchronous requests of one caller: its requests reuse
// one transfer handle, and with it the open connection and its TLS session, instead of a new
// connection and handshake each. Used by one thread at a time; closed before libcurl's global
// clean-up.
class HttpSession {
 public:
  // `checkReplies`: the replies are the web API's, so they go through the kick check.
  explicit HttpSession(bool checkReplies) : checkReplies_(checkReplies) {}
  ~HttpSession() { Close(); }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Closes the connection; the next request opens a new one.
  void Close();

 private:
  friend class Http;
  bool checkReplies_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

class HttpQueue {
 public:
  HttpQueue();
  ~HttpQueue();
  HttpQueue(const HttpQueue&) = delete;
  HttpQueue& operator=(const HttpQueue&) = delete;

  // Takes the front record, waiting for one as long as the queue is open; false once it is
  // closed and empty.
  bool Pop(HttpRequest& request);
  // Appends a copy; the caller holds the section and has woken the condition variable.
  void Push(const HttpRequest& request);
  // Enters the section, wakes the reader, appends, leaves.
  void Post(const HttpRequest& request);
  // No more records will come: Pop hands out the rest, then returns false. Open undoes it.
  void Close();
  void Open();
  size_t Size();

 private:
  CRITICAL_SECTION section_;
  CONDITION_VARIABLE condition_;
  std::deque<HttpRequest> queue_;
  bool closed_ = false;
};

class Http : public Singleton<Http> {
 public:
  using Callback = HttpCallback;

  Http() = default;

  bool Init();
  // Performs every queued request, then delivers every callback, then ends both threads.
  void Uninit();
  // The client is quitting: the transfers under way end at once and every later one fails at
  // its start, with the error text kHttpCancelledError. Queued callbacks still run.
  void AbortTransfers();

  // True only for HTTP status 200; a time-out below 1 means kDefaultHttpTimeoutMs. When *cancel
  // turns true (from any thread) the transfer ends within kCancelCheckMs and the call returns
  // false with the error text kHttpCancelledError. With a session the request goes over its
  // connection.
  bool GetSync(std::string& error, int& status, std::string& reply, const std::string& url,
               const HttpHeaders& headers, int timeoutMs,
               const std::atomic<bool>* cancel = nullptr, HttpSession* session = nullptr);
  bool PostSync(std::string& error, int& status, std::string& reply, const std::string& url,
                const HttpHeaders& headers, const std::string& body, int timeoutMs,
                const std::atomic<bool>* cancel = nullptr, HttpSession* session = nullptr);
  // True when queued; the callback then runs once on the response thread.
  bool GetAsync(Callback callback, const std::string& url, const HttpHeaders& headers);

  // Runs on the thread whose web-API reply said the account was signed in on another device
  // (kApiCodeKicked); the account manager sets it. An empty hook removes it.
  void SetKickedHook(std::function<void()> hook);

  // Only http and https addresses made of URL characters reach the shell: some come from the
  // service's replies, and the shell puts them on a command line.
  bool OpenUrlWithDefaultBrowser(const std::string& url);

 private:
  // Runs a checked request on this thread and copies its outcome out.
  bool SyncRequest(bool post, std::string& error, int& status, std::string& reply,
                   const std::string& url, const HttpHeaders& headers, const std::string& body,
                   int timeoutMs, const std::atomic<bool>* cancel, HttpSession* session);
  void ReqTh();
  void RespTh();
  bool RequestOnce(HttpRequest& request, HttpSession* session = nullptr);
  // Runs the prepared handle to its end through `multi` (a new one when null); false with the
  // libcurl result in `code`.
  bool Perform(CURL* curl, CURLM* multi, bool cancellable, CURLcode& code);
  // libcurl's C callbacks: nothing may be thrown out of them.
  static size_t OnWriteData(void* data, size_t size, size_t count, void* user) noexcept;
  static int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept;
  // Adds or removes a running transfer's multi handle for AbortTransfers to wake.
  void Track(CURLM* multi, bool running);
  bool checkRequest(const std::string& url, const HttpHeaders& headers);
  void checkNeedLogin(const std::string& reply);

  std::mutex kickedMutex_;
  std::function<void()> kicked_;
  std::atomic<bool> abort_{false};
  std::mutex transfersMutex_;
  std::set<CURLM*> transfers_;
  int defaultTimeoutMs_ = kDefaultHttpTimeoutMs;
  std::thread reqTh_;
  HttpQueue reqQueue_;
  std::thread respTh_;
  HttpQueue respQueue_;
};

}  // namespace kr
