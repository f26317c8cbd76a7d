#pragma once
// The stand-in's run-time controls that the account tests use: options, QR scans and kicks.

#include <string>

#include <nlohmann/json.hpp>

#include "support/stand_in.h"

namespace test {

// The error and status are dropped. Parsing runs with exceptions off, so a reply that is not JSON
// comes back as a discarded value, which callers catch with is_object().
inline nlohmann::json StandInPost(Server server, const std::string& path,
                                  const nlohmann::json& body) {
  std::string error;
  std::string reply;
  int status = 0;
  kr::Singleton<kr::Http>::Instance()->PostSync(error, status, reply,
                                                StandIn::Origin(server) + path,
                                                {{"Content-Type", "application/json"}},
                                                body.dump(), 10000);
  return nlohmann::json::parse(reply, nullptr, false);
}

inline bool SetOptions(Server server, const nlohmann::json& options) {
  nlohmann::json r = StandInPost(server, "/__test/options", options);
  return r.is_object() && r.value("ok", false);
}

// Returns -1 when the answer holds no count, which keeps that apart from a reported 0.
inline int ScanQr(Server server, const nlohmann::json& which) {
  nlohmann::json r = StandInPost(server, "/__test/qr/scan", which);
  return r.is_object() ? r.value("scanned", -1) : -1;
}

inline bool Kick(Server server, const std::string& token) {
  nlohmann::json r = StandInPost(server, "/__test/kick", {{"token", token}});
  return r.is_object() && r.value("ok", false);
}

// The value of a recorded request's header, and whether it was sent at all.
inline bool HeaderOf(const nlohmann::json& request, const std::string& name, std::string* value) {
  for (const auto& h : request["headers"]) {
    std::string n = h[0].get<std::string>();
    // HTTP header names ignore case. The first match wins, and without one *value is left
    // untouched.
    if (_stricmp(n.c_str(), name.c_str()) == 0) {
      *value = h[1].get<std::string>();
      return true;
    }
  }
  return false;
}

}  // namespace test
