/*
 * Parsers that turn skin attribute text into numbers, colours, flags and name/value pairs. The
 * integer forms share ParseInts, and results are gathered in locals and copied to the caller's
 * variable only once the whole text is accepted.
 */
#include "compat/duilib/ui_defs.h"

#include <cwchar>
#include <cwctype>

namespace DuiLib {

namespace {

// Reads up to n comma-separated integers; true when exactly n were read and nothing follows.
bool ParseInts(const wchar_t* value, long* out, int n) {
  if (!value) return false;
  const wchar_t* p = value;
  for (int i = 0; i < n; ++i) {
    while (iswspace(*p)) ++p;
    wchar_t* end = nullptr;
    long v = wcstol(p, &end, 10);
    // No digits were consumed, so an empty field fails: "1,,3" stops at its second number.
    if (end == p) return false;
    out[i] = v;
    p = end;
    while (iswspace(*p)) ++p;
    if (i + 1 < n) {
      if (*p != L',') return false;
      ++p;
    }
  }
  // Leftover text is an error: a fifth number after the four of a rectangle leaves a comma here.
  return *p == L'\0';
}

}  // namespace

bool ParseRect(const wchar_t* value, RECT* out) {
  long v[4];
  if (!ParseInts(value, v, 4)) return false;
  *out = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(const wchar_t* value, SIZE* out) {
  long v[2];
  if (!ParseInts(value, v, 2)) return false;
  *out = SIZE{v[0], v[1]};
  return true;
}

bool ParseInt(const wchar_t* value, int* out) {
  long v[1];
  if (!ParseInts(value, v, 1)) return false;
  *out = static_cast<int>(v[0]);
  return true;
}

bool ParseColor(const wchar_t* value, DWORD* out) {
  if (!value) return false;
  while (iswspace(*value)) ++value;
  const wchar_t* hex = value;
  if (*hex == L'#') {
    ++hex;
  } else if (hex[0] == L'0' && (hex[1] == L'x' || hex[1] == L'X')) {
    hex += 2;
  } else {
    return false;
  }
  size_t len = 0;
  while (iswxdigit(hex[len])) ++len;
  // Checking the length first keeps the value within 32 bits. Trailing spaces are refused too.
  if (hex[len] != L'\0' || (len != 6 && len != 8)) return false;
  DWORD v = static_cast<DWORD>(wcstoul(hex, nullptr, 16));
  // Six digits carry no alpha, so full opacity is added: "#102030" becomes 0xFF102030.
  if (len == 6) v |= 0xFF000000;
  *out = v;
  return true;
}

bool ParseAttributeList(const wchar_t* list, std::vector<std::pair<CDuiString, CDuiString>>* out) {
  if (!list) return false;
  std::vector<std::pair<CDuiString, CDuiString>> pairs;
  const wchar_t* p = list;
  for (;;) {
    while (iswspace(*p)) ++p;
    if (*p == L'\0') break;
    const wchar_t* name = p;
    while (*p && *p != L'=' && !iswspace(*p)) ++p;
    CDuiString key(name, static_cast<int>(p - name));
    while (iswspace(*p)) ++p;
    if (*p != L'=' || key.IsEmpty()) return false;
    ++p;
    while (iswspace(*p)) ++p;
    wchar_t quote = *p;
    if (quote != L'"' && quote != L'\'') return false;
    // The value runs to the next quote of the same kind and has no escapes, so a double-quoted
    // value may contain single quotes, as image descriptions do.
    const wchar_t* value = ++p;
    while (*p && *p != quote) ++p;
    if (*p != quote) return false;
    pairs.emplace_back(key, CDuiString(value, static_cast<int>(p - value)));
    ++p;
  }
  *out = std::move(pairs);
  return true;
}

bool ParseBool(const wchar_t* value) {
  return value && (_wcsicmp(value, L"true") == 0 || wcscmp(value, L"1") == 0);
}

}  // namespace DuiLib
