#pragma once
// Bridges between the program's three text forms: wide (UTF-16) for windows and paths,
// std::string in the ANSI code page for most internal text, std::string in UTF-8 for web-API
// bodies and translations. A failed conversion is logged and gives an empty string.

#include <string>
#include <vector>

namespace kr {

std::string ToString(const std::wstring& text);     // wide -> ANSI code page
std::wstring ToWString(const std::string& text);    // ANSI code page -> wide
std::string ToUtf8(const std::wstring& text);       // wide -> UTF-8
std::wstring ToUnicodeW(const std::string& text);   // UTF-8 -> wide
std::string ToUnicode(const std::string& text);     // UTF-8 -> ANSI code page

// Only the ASCII letters change; other bytes (double-byte or UTF-8 text) are copied as they are.
std::string ToUpper(const std::string& text);
std::string ToLower(const std::string& text);

// Appends the non-empty pieces of `text` between occurrences of `sep` to `pieces`; an empty or
// absent separator appends the whole text. Always true.
bool Split(const std::string& text, const std::string& sep, std::vector<std::string>& pieces);

}  // namespace kr
