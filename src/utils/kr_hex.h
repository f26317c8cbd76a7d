#pragma once

#include <string>

namespace kr {

// Every byte as two lower-case hexadecimal digits, in order; "" for "".
std::string ToHex(const std::string& bytes);

}  // namespace kr
