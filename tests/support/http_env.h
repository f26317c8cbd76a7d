#pragma once
// kr::Http started once per test program (libcurl's global state and the two worker threads),
// and the web-API base address pointed somewhere for one test.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "utils/kr_http.h"

namespace test {

class HttpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(kr::Singleton<kr::Http>::Instance()->Init()); }
  void TearDown() override { kr::Singleton<kr::Http>::Instance()->Uninit(); }
};

inline ::testing::Environment* const kHttpEnvironment =
    ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

// The web-API base address for as long as the object lives.
class ApiBase {
 public:
  explicit ApiBase(const std::string& base) {
    const char* old = std::getenv("ZAVORA_API_URL");
    if (old != nullptr) previous_ = old;
    _putenv_s("ZAVORA_API_URL", base.c_str());
  }
  ~ApiBase() { _putenv_s("ZAVORA_API_URL", previous_.c_str()); }
  ApiBase(const ApiBase&) = delete;
  ApiBase& operator=(const ApiBase&) = delete;

 private:
  std::string previous_;
};

// Nothing listens on port 1 of the loopback address: every request is refused at once.
class ClosedApi : public ApiBase {
 public:
  ClosedApi() : ApiBase("http://127.0.0.1:1") {}
};

}  // namespace test
