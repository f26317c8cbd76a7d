#pragma once
// The web API's reply envelope {"code", "msg", "data"}: the one reader every caller uses.
// Portable (no Win32, no logging), so that its tables of cases also run natively under the
// sanitizers; the callers log the outcome in their own words.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace kr {

struct ApiReply {
  enum class Read {
    kOk,      // "code" and "msg" read; "data" holds whatever came (null when absent)
    kEmpty,   // empty body
    kSyntax,  // not JSON: byte and errorId are the JSON library's
    kType,    // "code" or "msg" of another JSON type (or the body no object): errorId, error
    kCode,    // "code" a number, but no whole number in int's range (0.5, 2^32, false)
  };
  Read read = Read::kEmpty;
  // "code" was a whole number in int's range, whatever "msg" was.
  bool hasCode = false;
  int code = 0;
  std::string msg;  // UTF-8 as received
  nlohmann::json data;
  nlohmann::json codeValue;  // "code" as received (also with kType), for the log line of kCode
  std::size_t byte = 0;
  int errorId = 0;
  std::string error;  // the JSON library's text of kSyntax and kType
};

enum class MsgRule {
  kRequired,  // "msg" must be a string
  kOptional,  // a missing or null "msg" reads as ""
};

// The envelope of one reply. "code" is read by ReadReplyCode's rule: a whole number in int's
// range; text such as "0" or "10505abc" is no code.
ApiReply ReadApiReply(const std::string& body, MsgRule msgRule = MsgRule::kRequired);

}  // namespace kr
