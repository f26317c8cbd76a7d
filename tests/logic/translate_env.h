#pragma once
// The translation client pointed at the HTTPS stand-in for the whole test program, with the
// stand-in's own test key and secret (tools/service/README.md).

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "support/stand_in.h"

namespace test {

inline constexpr char kAppKey[] = "a1b2c3d4e5f60718";
inline constexpr char kAppSecret[] = "LocalStandInSecretForTests012345";

// An environment variable set (or, with nullptr, removed) for as long as the object lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    char old[4096] = {};
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
    had_ = (n > 0 && n < sizeof old) || (n == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND);
    if (had_) old_ = old;
    SetEnvironmentVariableA(name, value);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() { SetEnvironmentVariableA(name_.c_str(), had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

inline std::string TranslateUrl(Server server) { return StandIn::Origin(server) + "/api"; }

class TranslateServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SetEnvironmentVariableA("ZAVORA_TRANSLATE_URL", TranslateUrl(Server::kHttps).c_str());
    SetEnvironmentVariableA("ZAVORA_TRANSLATE_APP_KEY", kAppKey);
    SetEnvironmentVariableA("ZAVORA_TRANSLATE_APP_SECRET", kAppSecret);
  }
};

inline ::testing::Environment* const kTranslateServiceEnvironment =
    ::testing::AddGlobalTestEnvironment(new TranslateServiceEnvironment);

inline void AddApiScenario(nlohmann::json scenario) {
  scenario["path"] = "/api";
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, scenario)) << scenario.dump();
}

// The requests the HTTPS stand-in received at the translation endpoint since its last reset.
inline nlohmann::json TranslateRequests() { return StandIn::RequestsTo(Server::kHttps, "/api"); }

}  // namespace test
