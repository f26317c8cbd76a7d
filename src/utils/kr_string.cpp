/*
 * Converts text between UTF-16 and two byte encodings through the Win32 conversion calls, and adds
 * small helpers for case and splitting. The conversions pass explicit lengths, so no terminating
 * null is counted in the result, and each buffer is cut to the length the call returned. UTF-8
 * reaches the ANSI code page by way of UTF-16, so that route can lose characters the code page
 * lacks.
 */
#include "utils/kr_string.h"

#include <windows.h>

#include <cctype>

#include "utils/kr_log.h"

namespace kr {

// No flags and no default character: characters the target cannot hold and invalid input
// become the system's replacement characters instead of failing the call.

std::string ToString(const std::wstring& text) {
  // The Win32 call fails on a length of zero, so empty text leaves here instead of being logged as
  // an error.
  if (text.empty()) return {};
  // Sized by a first call: two bytes per unit do not hold UTF-8 as the ANSI code page (three
  // per CJK unit).
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) {
    n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            n, nullptr, nullptr);
  }
  if (n <= 0) {
    LOG_ERROR("WideCharToMultiByte failed with {}, last error {}", n, GetLastError());
    return {};
  }
  out.resize(n);
  return out;
}

std::wstring ToWString(const std::string& text) {
  if (text.empty()) return {};
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()));
  if (n <= 0) {
    LOG_ERROR("MultiByteToWideChar failed with {}, last error {}", n, GetLastError());
    return {};
  }
  out.resize(n);
  return out;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // A UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
  // units, so this size needs no measuring call.
  std::string out(text.size() * 3 + 3, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()), nullptr, nullptr);
  if (n <= 0) {
    LOG_ERROR("WideCharToMultiByte failed with {}, last error {}", text.size(), GetLastError());
    return {};
  }
  out.resize(n);
  return out;
}

std::wstring ToUnicodeW(const std::string& text) {
  if (text.empty()) return {};
  // UTF-8 never gives more UTF-16 units than it has bytes: three bytes make one CJK unit, four
  // make a surrogate pair.
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()));
  if (n <= 0) {
    LOG_ERROR("MultiByteToWideChar failed with {}, last error {}", n, GetLastError());
    return {};
  }
  out.resize(n);
  return out;
}

std::string ToUnicode(const std::string& text) {
  if (text.empty()) return {};
  std::string out = ToString(ToUnicodeW(text));
  if (out.empty()) {
    LOG_WARN("ToString failed");
    return {};
  }
  return out;
}

// The program never calls setlocale, so toupper/tolower run in the "C" locale.
std::string ToUpper(const std::string& text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes from 0x80 up have where char is signed.
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  return out;
}

std::string ToLower(const std::string& text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return out;
}

bool Split(const std::string& text, const std::string& sep, std::vector<std::string>& pieces) {
  if (text.empty()) return true;
  if (sep.empty() || text.find(sep) == std::string::npos) {
    pieces.push_back(text);
    return true;
  }
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t at = text.find(sep, begin);
    size_t end = at == std::string::npos ? text.size() : at;
    // Drops the empty pieces that leading, trailing or doubled separators leave: "a,,b" split at
    // "," gives "a" from 0, nothing at 2, then "b" from 3.
    if (end > begin) pieces.push_back(text.substr(begin, end - begin));
    if (at == std::string::npos) break;
    begin = at + sep.size();
  }
  return true;
}

}  // namespace kr
