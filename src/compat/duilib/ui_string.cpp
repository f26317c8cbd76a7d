/*
 * Wraps std::wstring behind int lengths and indexes, turning null text into an empty string and
 * out-of-range positions into harmless results instead of exceptions. The text constructor with a
 * length and pointer assignment go through Assign, while the + operators copy the left side and
 * reuse +=. Left, Mid and Right return new objects; SetAt, Replace, Format and the case changes
 * modify the content in place.
 */
#include "compat/duilib/ui_string.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace DuiLib {

CDuiString::CDuiString(const wchar_t* text, int length) { Assign(text, length); }

wchar_t CDuiString::GetAt(int index) const {
  // An index equal to the length also yields the null character.
  return index >= 0 && index < GetLength() ? s_[index] : L'\0';
}

void CDuiString::SetAt(int index, wchar_t ch) {
  if (index >= 0 && index < GetLength()) s_[index] = ch;
}

void CDuiString::Assign(const wchar_t* text, int length) {
  if (!text) {
    s_.clear();
  } else if (length < 0) {
    s_ = text;
  } else {
    // length is an upper limit, since wcsnlen stops at a terminator: (L"abc", 10) stores 3
    // characters and (L"abc", 2) stores "ab".
    s_.assign(text, wcsnlen(text, static_cast<size_t>(length)));
  }
}

CDuiString& CDuiString::operator=(const wchar_t* text) {
  Assign(text);
  return *this;
}

CDuiString& CDuiString::operator=(wchar_t ch) {
  s_.assign(1, ch);
  return *this;
}

CDuiString& CDuiString::operator+=(const wchar_t* text) {
  Append(text);
  return *this;
}

CDuiString& CDuiString::operator+=(const CDuiString& text) {
  s_ += text.s_;
  return *this;
}

CDuiString& CDuiString::operator+=(wchar_t ch) {
  s_ += ch;
  return *this;
}

CDuiString CDuiString::operator+(const wchar_t* text) const {
  CDuiString r(*this);
  r += text;
  return r;
}

CDuiString CDuiString::operator+(const CDuiString& text) const {
  CDuiString r(*this);
  r += text;
  return r;
}

int CDuiString::Compare(const wchar_t* text) const { return wcscmp(s_.c_str(), text ? text : L""); }

int CDuiString::CompareNoCase(const wchar_t* text) const {
  return _wcsicmp(s_.c_str(), text ? text : L"");
}

void CDuiString::MakeUpper() {
  if (!s_.empty()) CharUpperBuffW(&s_[0], static_cast<DWORD>(s_.size()));
}

void CDuiString::MakeLower() {
  if (!s_.empty()) CharLowerBuffW(&s_[0], static_cast<DWORD>(s_.size()));
}

CDuiString CDuiString::Left(int length) const {
  if (length < 0) length = 0;
  return CDuiString(s_.substr(0, static_cast<size_t>(length)));
}

CDuiString CDuiString::Mid(int pos, int length) const {
  if (pos < 0) pos = 0;
  // substr throws when the position lies past the end, so such positions are answered here.
  if (pos >= GetLength()) return CDuiString();
  // substr cuts the count at the end of the text: Mid(4, 10) of "abcdef" gives "ef".
  return CDuiString(s_.substr(static_cast<size_t>(pos), length < 0 ? std::wstring::npos : static_cast<size_t>(length)));
}

CDuiString CDuiString::Right(int length) const {
  if (length < 0) length = 0;
  // Also keeps the unsigned subtraction below from wrapping when length exceeds the size.
  if (length >= GetLength()) return *this;
  return CDuiString(s_.substr(s_.size() - static_cast<size_t>(length)));
}

int CDuiString::Find(wchar_t ch, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  size_t p = s_.find(ch, static_cast<size_t>(start));
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::Find(const wchar_t* text, int start) const {
  if (!text || start < 0 || start > GetLength()) return -1;
  size_t p = s_.find(text, static_cast<size_t>(start));
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::Replace(const wchar_t* from, const wchar_t* to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (!from || !*from) return 0;
  // Both arguments are copied first because they may point into this string's own buffer, which
  // the loop changes.
  std::wstring f(from), t(to ? to : L"");
  int count = 0;
  // The search resumes behind the inserted text, so a replacement containing the pattern is not
  // matched again: "a" to "aa" turns "aba" into "aabaa" and counts 2.
  for (size_t p = s_.find(f); p != std::wstring::npos; p = s_.find(f, p + t.size())) {
    s_.replace(p, f.size(), t);
    ++count;
  }
  return count;
}

int CDuiString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
  // reused after the first walk.
  va_list copy;
  va_copy(copy, args);
  int n = _vscwprintf(format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    s_.clear();
    return 0;
  }
  // One extra element holds the terminator. Writing to a separate buffer keeps arguments that
  // point into this string valid until the assign below.
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
  _vsnwprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  s_.assign(buf.data(), static_cast<size_t>(n));
  return n;
}

}  // namespace DuiLib
