#pragma once
// Opens a file for reading by a UTF-8 path. On Windows the narrow C runtime functions take the
// ANSI code page, which cannot name every folder an installation may sit in.

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

inline std::FILE* OpenUtf8File(const char* path) {
#ifdef _WIN32
  // A path that is not UTF-8 is taken as the ANSI text it then is (ocr_cli's arguments).
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (n <= 0) return std::fopen(path, "rb");
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n) != n) {
    return nullptr;
  }
  return _wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(path, "rb");
#endif
}
