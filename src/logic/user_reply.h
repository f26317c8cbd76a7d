#pragma once
// Reading the web API's sign-in replies (the envelope "code", "msg", "data"). Portable: no Win32
// and no logging, so the tables of cases also run natively under the sanitizers. The providers
// log the outcome and word the error texts for the user.

#include <cstddef>
#include <string>

namespace user_reply {

enum class Outcome {
  kOk,      // "code" 0 and every member read
  kEmpty,   // empty body
  kCode,    // "code" not 0
  kSyntax,  // the body is not JSON
  kShape,   // a member missing or of another type, a number out of range, "code" not a whole
            // number in int's range, or an empty "userId"
};

struct Reply {
  Outcome outcome = Outcome::kEmpty;
  int code = 0;
  std::string msg;  // UTF-8 as received; a missing or null "msg" is empty
  // kSyntax: the JSON library's byte position and error id (101 for a syntax error).
  size_t byte = 0;
  int errorId = 0;
};

// The envelope alone (the SMS-code reply).
Reply ParseEnvelope(const std::string& body);
// "data"."accessToken"; *token changes only when the outcome is kOk (it may become empty).
Reply ParseAccessToken(const std::string& body, std::string* token);
// "data"."state" and "data"."url"; the address is read only when the state is not empty.
Reply ParseQrState(const std::string& body, std::string* state, std::string* url);
// "data"."userId" (a number becomes 64-bit decimal text, fractions dropped; anything outside
// the 64-bit range is kShape; a string is taken as it is, an empty one is kShape) and
// "data"."nickname" (UTF-8).
Reply ParseUserInfo(const std::string& body, std::string* userId, std::string* nickname);

// A phone number for a log line: every character but the last four becomes '*'.
std::string MaskPhone(const std::string& phone);

}  // namespace user_reply
