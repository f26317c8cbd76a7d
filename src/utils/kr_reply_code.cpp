/*
 * Both readers write the output only when they return true, so a caller's value survives a refused
 * code. The text reader passes anything but a string to the numeric reader and checks the digits
 * itself, because a lenient parser would accept blanks or trailing letters.
 */
#include "utils/kr_reply_code.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace kr {

bool ReadReplyCode(const nlohmann::json& value, int& code) {
  // Taken first because is_number_integer is true for unsigned values too: read as int64_t, 2^64-1
  // would become -1 and pass the range check.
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

bool ReadReplyCodeOrText(const nlohmann::json& value, int& code) {
  if (!value.is_string()) return ReadReplyCode(value, code);
  const std::string& text = value.get_ref<const std::string&>();
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  // Stops "" and a lone "-". Ten digits are enough for any int, and the cap keeps n far from
  // overflow.
  if (i == text.size() || text.size() - i > 10) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  if (text[0] == '-') n = -n;
  if (n < INT_MIN || n > INT_MAX) return false;
  code = static_cast<int>(n);
  return true;
}

}  // namespace kr
