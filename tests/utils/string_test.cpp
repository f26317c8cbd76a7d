// Text conversions under the ANSI code page 936 of the users' systems, case mapping, splitting.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utils/kr_string.h"

namespace {

// "中文" in the three forms.
const std::wstring kWide = L"\u4e2d\u6587";
const std::string kGbk = "\xd6\xd0\xce\xc4";
const std::string kUtf8 = "\xe4\xb8\xad\xe6\x96\x87";

// Run by tests/utils/utf8_acp.sh under ANSI code page 65001, which sets ZAVORA_EXPECT_ACP.
bool UnderUtf8CodePage() {
  wchar_t expected[16] = {};
  return GetEnvironmentVariableW(L"ZAVORA_EXPECT_ACP", expected, 16) > 0 &&
         std::wstring(expected) == L"65001";
}

// Everything below assumes the Chinese code page; a harness with another locale fails here.
TEST(KrString, RunsUnderCodePage936) { ASSERT_EQ(GetACP(), 936u); }

// With UTF-8 as the ANSI code page a CJK unit takes three bytes: more than a buffer of two per
// unit holds, which once gave empty titles and nicknames.
TEST(KrStringUtf8, ToStringUnderTheUtf8CodePage) {
  if (!UnderUtf8CodePage()) GTEST_SKIP() << "run by tests/utils/utf8_acp.sh";
  ASSERT_EQ(GetACP(), 65001u);
  const std::wstring cjk1000(1000, L'\u4e2d');
  std::string utf81000;
  for (int i = 0; i < 1000; ++i) utf81000 += "\xe4\xb8\xad";
  const struct {
    std::wstring wide;
    std::string ansi;
  } cases[] = {
      {L"\u4e2d", "\xe4\xb8\xad"},
      {L"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
      {L"\u4e2d\u6587\u5b57", "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"},
      {L"Local \u6d4b\u8bd5\u8005", "Local \xe6\xb5\x8b\xe8\xaf\x95\xe8\x80\x85"},
      {L"\U0001F600x", "\xf0\x9f\x98\x80x"},
      {cjk1000, utf81000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi.substr(0, 12));
    EXPECT_EQ(kr::ToString(c.wide), c.ansi);
    EXPECT_EQ(kr::ToWString(c.ansi), c.wide);
    EXPECT_EQ(kr::ToUnicode(c.ansi), c.ansi);
  }
}

struct WideCase {
  std::wstring wide;
  std::string ansi;
  std::string utf8;
};

TEST(KrString, ConversionsBetweenTheThreeForms) {
  const WideCase cases[] = {
      {L"", "", ""},
      {L"abc", "abc", "abc"},
      {kWide, kGbk, kUtf8},
      {L"Zavora\u5b57\u5e55\u7ffb\u8bd1 1.2", "Zavora\xd7\xd6\xc4\xbb\xb7\xad\xd2\xeb 1.2",
       "Zavora\xe5\xad\x97\xe5\xb9\x95\xe7\xbf\xbb\xe8\xaf\x91 1.2"},
      // the length is given, so an embedded zero is converted too
      {std::wstring(L"a\0\u4e2d", 3), std::string("a\0\xd6\xd0", 4),
       std::string("a\0\xe4\xb8\xad", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(kr::ToString(c.wide), c.ansi);
    EXPECT_EQ(kr::ToWString(c.ansi), c.wide);
    EXPECT_EQ(kr::ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(kr::ToUnicodeW(c.utf8), c.wide);
    EXPECT_EQ(kr::ToUnicode(c.utf8), c.ansi);
  }
}

TEST(KrString, TextOutsideTheCodePageGetsReplacementCharacters) {
  // Thai is not in code page 936: each character becomes the code page's default '?'.
  EXPECT_EQ(kr::ToString(L"\u0e44\u0e17\u0e22"), "???");
  EXPECT_EQ(kr::ToString(L"\u4e2d\u0e44\u6587"), "\xd6\xd0?\xce\xc4");
  EXPECT_EQ(kr::ToUnicode("\xe0\xb9\x84\xe0\xb8\x97"), "??");
  // Invalid UTF-8 becomes U+FFFD instead of failing.
  EXPECT_EQ(kr::ToUnicodeW("a\xff" "b"), L"a\ufffd" L"b");
}

TEST(KrString, EmptyInputLogsNothing) {
  test::LogCapture capture;
  EXPECT_EQ(kr::ToUnicode(""), "");
  EXPECT_EQ(kr::ToString(L""), "");
  EXPECT_EQ(kr::ToUtf8(L""), "");
  EXPECT_EQ(kr::ToWString(""), L"");
  EXPECT_EQ(kr::ToUnicodeW(""), L"");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(KrString, CaseMappingChangesOnlyAsciiLetters) {
  struct Case {
    std::string in, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"CTRL+Alt+t", "ctrl+alt+t", "CTRL+ALT+T"},
      {"Ver 1.2.2_x", "ver 1.2.2_x", "VER 1.2.2_X"},
      {kGbk + "Ab", kGbk + "ab", kGbk + "AB"},
      // UTF-8 "É" and "é" stay as they are
      {"\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
      {"\x80\xff@[`{", "\x80\xff@[`{", "\x80\xff@[`{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(kr::ToLower(c.in), c.lower);
    EXPECT_EQ(kr::ToUpper(c.in), c.upper);
  }
}

TEST(KrString, Split) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, sep;
    V pieces;
  };
  const Case cases[] = {
      {"ctrl+alt+t", "+", {"ctrl", "alt", "t"}},
      {"ctrl++alt", "+", {"ctrl", "alt"}},
      {"+ctrl+alt+", "+", {"ctrl", "alt"}},
      {"+++", "+", {}},
      {"ctrl", "+", {"ctrl"}},
      {"ctrl+alt", "", {"ctrl+alt"}},
      {"", "+", {}},
      {"", "", {}},
      {"a, b, c", ", ", {"a", "b", "c"}},
      // the search resumes right behind a match: "aaa" by "aa" leaves "a"
      {"aaa", "aa", {"a"}},
      {kGbk + "|" + kGbk, "|", {kGbk, kGbk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" by \"" + c.sep + "\"");
    V pieces = {"kept"};
    EXPECT_TRUE(kr::Split(c.text, c.sep, pieces));
    V expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
}

}  // namespace
