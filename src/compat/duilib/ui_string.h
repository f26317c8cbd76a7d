#pragma once
// CDuiString: the toolkit's wide text type, a thin value wrapper over std::wstring that converts
// to LPCTSTR so it can be handed to Win32 calls directly.

#ifndef UNICODE
#error "the toolkit is built for wide (UNICODE) Win32 only"
#endif

#include <windows.h>

#include <string>

namespace DuiLib {

class CDuiString {
 public:
  CDuiString() = default;
  CDuiString(const wchar_t* text) : s_(text ? text : L"") {}
  CDuiString(const wchar_t* text, int length);
  CDuiString(const std::wstring& text) : s_(text) {}
  CDuiString(wchar_t ch) : s_(1, ch) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  wchar_t GetAt(int index) const;
  void SetAt(int index, wchar_t ch);
  const wchar_t* GetData() const { return s_.c_str(); }
  const std::wstring& str() const { return s_; }
  operator const wchar_t*() const { return s_.c_str(); }

  void Assign(const wchar_t* text, int length = -1);
  void Append(const wchar_t* text) { s_ += text ? text : L""; }

  CDuiString& operator=(const wchar_t* text);
  CDuiString& operator=(wchar_t ch);
  CDuiString& operator+=(const wchar_t* text);
  CDuiString& operator+=(const CDuiString& text);
  CDuiString& operator+=(wchar_t ch);
  CDuiString operator+(const wchar_t* text) const;
  CDuiString operator+(const CDuiString& text) const;

  bool operator==(const wchar_t* text) const { return Compare(text) == 0; }
  bool operator!=(const wchar_t* text) const { return Compare(text) != 0; }
  bool operator==(const CDuiString& text) const { return s_ == text.s_; }
  bool operator!=(const CDuiString& text) const { return s_ != text.s_; }
  bool operator<(const CDuiString& text) const { return s_ < text.s_; }

  int Compare(const wchar_t* text) const;
  int CompareNoCase(const wchar_t* text) const;
  void MakeUpper();
  void MakeLower();
  CDuiString Left(int length) const;
  CDuiString Mid(int pos, int length = -1) const;
  CDuiString Right(int length) const;
  // Index of the first match at or after start, -1 when there is none.
  int Find(wchar_t ch, int start = 0) const;
  int Find(const wchar_t* text, int start = 0) const;
  int Replace(const wchar_t* from, const wchar_t* to);
  // printf-style; the result replaces the content. Returns the new length.
  int Format(const wchar_t* format, ...);

 private:
  std::wstring s_;
};

inline CDuiString operator+(const wchar_t* a, const CDuiString& b) { return CDuiString(a) + b; }
inline bool operator==(const wchar_t* a, const CDuiString& b) { return b == a; }
inline bool operator!=(const wchar_t* a, const CDuiString& b) { return b != a; }

}  // namespace DuiLib
