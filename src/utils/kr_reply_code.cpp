/*
 * Turns a JSON value into an int by testing its number kinds in turn, and writes `code` only on
 * success.
 */
#include "utils/kr_reply_code.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace kr {

bool ReadReplyCode(const nlohmann::json& value, int& code) {
  // Unsigned values go first because is_number_integer() holds for them too: 2^64-1 read as
  // int64_t would become -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT_MAX)) return false;
    code = static_cast<int>(u);
    return true;
  }
  if (value.is_number_integer()) {
    int64_t i = value.get<int64_t>();
    if (i < INT_MIN || i > INT_MAX) return false;
    code = static_cast<int>(i);
    return true;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The comparisons also refuse NaN.
    if (!(d >= INT_MIN && d <= INT_MAX) || d != std::floor(d)) return false;
    code = static_cast<int>(d);
    return true;
  }
  return false;
}

}  // namespace kr
