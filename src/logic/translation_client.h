#pragma once
// The translation service client: the lines of one task travel in one signed HTTPS form POST
// over kr::Http, and the answer is split back onto them. One client keeps its connection open
// between requests; it is used by one thread at a time (the translation worker).

#include <atomic>
#include <string>
#include <vector>

#include "utils/kr_http.h"

struct TranslatorResult;

// The translation service: endpoint, application key and secret. Build settings, each
// overridden at run time by the environment variable of the same name when that is set.
struct TranslateService {
  std::string url;
  std::string appKey;
  std::string appSecret;  // never logged, shown or sent
};
TranslateService TranslateServiceSettings();

class TranslationClient {
 public:
  TranslationClient() = default;
  TranslationClient(const TranslationClient&) = delete;
  TranslationClient& operator=(const TranslationClient&) = delete;

  // All lines in one request; fills every line's translation. `lines` is not empty.
  bool TranslateYoudao(std::vector<TranslatorResult>& lines);
  // One request; on success the answer holds the translated UTF-8 text.
  bool TranslateOnceYoudao(int srcLang, const std::string& text, int dstLang,
                           std::string& answer);
  // Any thread: the request under way ends at once and every later one fails.
  void Cancel() { cancel_ = true; }
  // Closes the kept connection; the next request opens a new one.
  void Disconnect() { session_.Close(); }

 private:
  std::atomic<bool> cancel_{false};
  // The service's replies are no web-API envelopes: no kick check.
  kr::HttpSession session_{false};
};
