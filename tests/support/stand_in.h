#pragma once
// The service stand-in for tests run through tests/logic/with_service.sh: its addresses and its
// control API (scenarios, recorded requests).

#include <windows.h>

#include <cstdlib>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace test {

inline std::string EnvOr(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// https://localhost:PORT of the server whose certificate the test CA signed.
inline std::string ServiceBase() { return EnvOr("ZAVORA_TEST_SERVICE"); }
// The same stand-in behind a certificate from a CA that nobody trusts.
inline std::string UntrustedServiceBase() { return EnvOr("ZAVORA_TEST_UNTRUSTED_SERVICE"); }

// libcurl's global state for the test program. The test CA is trusted by the run itself
// (with_service.sh), as an operator would install a root certificate.
class StandInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    ASSERT_FALSE(ServiceBase().empty()) << "run through tests/logic/with_service.sh";
  }
  void TearDown() override { curl_global_cleanup(); }
};

inline ::testing::Environment* const kStandInEnvironment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

struct HttpReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

inline std::size_t AppendTo(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request to the control API, verified like the client's.
inline HttpReply ControlRequest(const std::string& path, const std::string* postBody) {
  HttpReply reply;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    reply.code = CURLE_FAILED_INIT;
    return reply;
  }
  std::string url = ServiceBase() + path;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (postBody != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendTo);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
  reply.code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return reply;
}

inline void ResetService() {
  std::string body = "{}";
  HttpReply r = ControlRequest("/__test/reset", &body);
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  ASSERT_EQ(r.status, 200) << r.body;
}

inline void AddScenario(const nlohmann::json& scenario) {
  std::string body = scenario.dump();
  HttpReply r = ControlRequest("/__test/scenario", &body);
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  ASSERT_EQ(r.status, 200) << r.body;
}

// Every request the stand-in received since the last reset, oldest first.
inline nlohmann::json ServiceRequests() {
  HttpReply r = ControlRequest("/__test/requests", nullptr);
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 200) << r.body;
  nlohmann::json all = nlohmann::json::parse(r.body, nullptr, false);
  if (all.is_object() && all.contains("requests")) return all["requests"];
  return all;
}

// The recorded requests to one route.
inline nlohmann::json RequestsTo(const std::string& route) {
  nlohmann::json out = nlohmann::json::array();
  for (const nlohmann::json& r : ServiceRequests()) {
    if (r.value("route", "") == route) out.push_back(r);
  }
  return out;
}

// Sets an environment variable for as long as the object lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    _putenv_s(name, value.c_str());
  }
  ~ScopedEnv() { _putenv_s(name_.c_str(), had_ ? old_.c_str() : ""); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace test
