#pragma once
// kr::Http started once per test program (libcurl's global state and the two worker threads),
// and the web-API base address pointed somewhere for one test.

#include <windows.h>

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
    char old[2048] = {};
    DWORD n = GetEnvironmentVariableA(kName, old, sizeof old);
    hadPrevious_ = n > 0 && n < sizeof old;
    if (hadPrevious_) previous_ = old;
    SetEnvironmentVariableA(kName, base.c_str());
  }
  ~ApiBase() { SetEnvironmentVariableA(kName, hadPrevious_ ? previous_.c_str() : nullptr); }
  ApiBase(const ApiBase&) = delete;
  ApiBase& operator=(const ApiBase&) = delete;

 private:
  static constexpr char kName[] = "ZAVORA_API_BASE";
  bool hadPrevious_ = false;
  std::string previous_;
};

// Nothing listens on port 1 of the loopback address: every request is refused at once.
class ClosedApi : public ApiBase {
 public:
  ClosedApi() : ApiBase("http://127.0.0.1:1/pcapi") {}
};

}  // namespace test
