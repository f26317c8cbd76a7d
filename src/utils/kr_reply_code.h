#pragma once
// The web API's reply "code". Portable (no Win32, no logging), so that the sign-in reply parser
// and its native tests read codes by the same rule as the rest of the client.

#include <nlohmann/json.hpp>

namespace kr {

// True with the value when it is a whole number in int's range, as a JSON integer or a float
// without a fraction. Anything else (0.5, 1e30, 2^64-1, "0", true, null) is no code: a plain
// conversion would read several of them as 0, that is success, or cast out of range.
bool ReadReplyCode(const nlohmann::json& value, int& code);

// The same, and also a JSON string that holds exactly such a number in decimal ("10505",
// "-3"): the kick check takes the service's code in either form. " 10505", "10505abc", "1e3"
// and "" are no code.
bool ReadReplyCodeOrText(const nlohmann::json& value, int& code);

}  // namespace kr
