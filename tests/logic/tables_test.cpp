// The language tables, the hex helper and the reply writer of the translation client.

#include <string>

#include <gtest/gtest.h>

#include "logic/translator.h"
#include "utils/kr_hex.h"

namespace {

// Checks three small helpers with fixed inputs and exact expected results; the tests share no
// state and can run in any order. A language code has to match exactly, so wrong case, a missing
// letter, a trailing space or an embedded NUL gives index 0, the same as "chs".
TEST(LangIndexOf, MapsSettingsCodesToIndexes) {
  const struct {
    std::string code;
    int index;
  } cases[] = {
      {"", 0},     {"chs", 0}, {"cht", 1},  {"eng", 2},  {"fre", 3}, {"jap", 4},
      {"kor", 5},  {"por", 6}, {"rus", 7},  {"spa", 8},  {"tha", 9},
      {"CHS", 0},  {"Tha", 0}, {"xyz", 0},  {"th", 0},   {"thai", 0}, {"tha ", 0},
      {std::string("tha\0", 4), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LangIndexOf(c.code), c.index) << '"' << c.code << '"';
  }
  EXPECT_EQ(kLangIndex.size(), 10u);
}

TEST(ToHex, GivesTwoLowerCaseDigitsPerByte) {
  const struct {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", ""},
      {std::string("\x00\xab", 2), "00ab"},
      {"\xff\x10\x7f", "ff107f"},
      {"AZ", "415a"},
  };
  for (const auto& c : cases) EXPECT_EQ(kr::ToHex(c.bytes), c.hex);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Bytes from 0x80 up are negative where char is signed. 256 bytes give 512 digits, so offset 506
  // starts the last three bytes.
  std::string hex = kr::ToHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  EXPECT_EQ(hex.substr(506), "fdfeff");
}

TEST(OnWriteData, AppendsWhatLibcurlHandsOver) {
  std::string reply = "ab";
  char data[] = "cde";
  EXPECT_EQ(Translator::OnWriteData(data, 1, 3, &reply), 3u);
  EXPECT_EQ(reply, "abcde");
  // A count other than the 3 bytes offered makes libcurl abort the transfer.
  EXPECT_EQ(Translator::OnWriteData(nullptr, 1, 3, &reply), 0u);
  EXPECT_EQ(Translator::OnWriteData(data, 1, 0, &reply), 0u);
  EXPECT_EQ(reply, "abcde");
}

}  // namespace
