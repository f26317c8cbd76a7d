#pragma once
// The version check: the "/app/update" request of the web API and the reading of its reply.
// The settings window starts it and shows the outcome.

#include <cstdint>
#include <functional>
#include <string>

// What a "/app/update" reply says.
struct VersionReply {
  enum Outcome { kUpdate, kNoUpdate, kServerError, kMalformed };
  Outcome outcome = kMalformed;
  std::string name;         // UTF-8
  std::string desc;         // UTF-8
  std::string downloadUrl;  // UTF-8
  std::string msg;          // the server's message when code is not 0, ANSI code page
};

// Reads the reply body and compares its version with `localVersion` (a*1000000 + b*1000 + c).
// Every failure is logged.
VersionReply ParseVersionReply(const std::string& body, int64_t localVersion);

// (true for HTTP status 200, the reply body); runs on the HTTP client's response thread.
using VersionCallback = std::function<void(bool ok, const std::string& body)>;
// Queues the request; true when `done` will run once.
bool RequestVersion(VersionCallback done);
