#pragma once
// The service stand-in (tools/service/server.py) as the tests see it. tests/http/stand_in.sh,
// run by ctest as a fixture, starts three of them and names their folder in
// ZAVORA_TEST_SERVICE_DIR: plain HTTP, HTTPS with a certificate of the test CA, and HTTPS with a
// certificate of a CA nobody trusts. The test CA is made trusted for the current user (inside
// the test's private Wine prefix) while the program runs; verification is never switched off.

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_env.h"
#include "utils/kr_http.h"

namespace test {

enum class Server { kHttp, kHttps, kUntrusted };

class StandIn {
 public:
  // The folder as a Windows path (Wine maps the Unix root to Z:); empty when not set.
  static std::wstring Dir() {
    wchar_t unix[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"ZAVORA_TEST_SERVICE_DIR", unix, MAX_PATH) == 0) return L"";
    std::wstring dir = unix;
    if (!dir.empty() && dir[0] == L'/') dir = L"Z:" + dir;
    for (wchar_t& c : dir) {
      if (c == L'/') c = L'\\';
    }
    return dir;
  }

  static std::string Origin(Server server) {
    const char* scheme = server == Server::kHttp ? "http" : "https";
    return std::string(scheme) + "://localhost:" + ReadText(PortFile(server));
  }
  static std::string ApiBase(Server server) { return Origin(server) + "/pcapi"; }

  static bool Reset(Server server) {
    return Control(server, true, "/__test/reset", "").is_object();
  }
  static bool AddScenario(Server server, const nlohmann::json& scenario) {
    nlohmann::json reply = Control(server, true, "/__test/scenario", scenario.dump());
    return reply.is_object() && reply.value("ok", false);
  }
  // Every request received since the last reset, oldest first.
  static nlohmann::json Requests(Server server) {
    return Control(server, false, "/__test/requests", "");
  }
  // The recorded requests whose route is `route`.
  static nlohmann::json RequestsTo(Server server, const std::string& route) {
    nlohmann::json out = nlohmann::json::array();
    nlohmann::json all = Requests(server);
    if (all.is_object() && all.contains("requests")) all = all["requests"];
    if (!all.is_array()) return out;
    for (const auto& r : all) {
      if (r.value("route", "") == route) out.push_back(r);
    }
    return out;
  }

  static std::string ReadText(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(h);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  static std::wstring PortFile(Server server) {
    const wchar_t* name = server == Server::kHttp    ? L"\\http.port"
                          : server == Server::kHttps ? L"\\https.port"
                                                     : L"\\untrusted.port";
    return Dir() + name;
  }

  static nlohmann::json Control(Server server, bool post, const std::string& path,
                                const std::string& body) {
    std::string error;
    std::string reply;
    int status = 0;
    kr::Http* http = kr::Singleton<kr::Http>::Instance();
    const kr::HttpHeaders headers{{"Content-Type", "application/json"}};
    std::string url = Origin(server) + path;
    if (post) {
      http->PostSync(error, status, reply, url, headers, body, 10000);
    } else {
      http->GetSync(error, status, reply, url, headers, 10000);
    }
    try {
      return nlohmann::json::parse(reply);
    } catch (...) {
      return nlohmann::json();
    }
  }
};

// Makes the test CA trusted for the current user while the program runs.
class StandInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_FALSE(StandIn::Dir().empty())
        << "ZAVORA_TEST_SERVICE_DIR is not set: run the test through ctest, whose fixture "
           "tests/http/stand_in.sh starts the service stand-in";
    std::string pem = StandIn::ReadText(StandIn::Dir() + L"\\certs\\ca.pem");
    ASSERT_FALSE(pem.empty()) << "no certs\\ca.pem in the stand-in's folder";
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                     nullptr, nullptr));
    std::string der(size, '\0');
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                                     reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                                     nullptr));
    der_.assign(der.data(), size);
    // Wine writes an addition to the registry when the store is closed; a store opened later
    // (the client opens one for every request) sees it only then.
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    ASSERT_NE(store, nullptr) << GetLastError();
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, Der(), DerSize(),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    ASSERT_TRUE(added) << error;
    ASSERT_TRUE(InRootStore()) << "the test CA is not in a newly opened ROOT store";
    // Every program starts from clean servers: options, scenarios, QR states and kicked tokens
    // that an earlier program left would change what this one sees (a test that passed alone
    // once failed after the others).
    ASSERT_TRUE(StandIn::Reset(Server::kHttp));
    ASSERT_TRUE(StandIn::Reset(Server::kHttps));
  }
  void TearDown() override {
    if (der_.empty()) return;
    // Deleted where the addition went: the registry part of the user's root store.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) return;
    PCCERT_CONTEXT ca = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                   CERT_FIND_EXISTING, Context(), nullptr);
    if (ca != nullptr) CertDeleteCertificateFromStore(ca);
    CertCloseStore(store, 0);
    EXPECT_FALSE(InRootStore()) << "the test CA stayed trusted";
  }

 private:
  const BYTE* Der() const { return reinterpret_cast<const BYTE*>(der_.data()); }
  DWORD DerSize() const { return static_cast<DWORD>(der_.size()); }
  PCCERT_CONTEXT Context() {
    if (ca_ == nullptr) ca_ = CertCreateCertificateContext(X509_ASN_ENCODING, Der(), DerSize());
    return ca_;
  }
  bool InRootStore() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return false;
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, Context(), nullptr);
    if (found != nullptr) CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    return found != nullptr;
  }

  std::string der_;
  PCCERT_CONTEXT ca_ = nullptr;
};

inline ::testing::Environment* const kStandInEnvironment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

}  // namespace test
