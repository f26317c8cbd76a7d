// The language table and the hex helper of the translation client.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "logic/languages.h"
#include "utils/kr_hex.h"

namespace {

// Index 0 stands for "chs" and also for every code that is not found, so the result alone cannot
// tell the two apart. Matching is exact: another case, a trailing space, the prefix "th" and the
// longer "thai" all fall back to 0.
TEST(LangIndexOf, MapsSettingsCodesToIndexes) {
  const struct {
    // A std::string, so that the row built with an explicit length of 4 keeps its zero byte; as a
    // C string it would end after "tha" and match index 9.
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
  EXPECT_EQ(kLanguageCount, 10u);
}

TEST(Languages, EachRowHoldsItsCodesRecogniserAndLineJoin) {
  const struct {
    int index;
    const char* code;
    const char* service;
    const char* folder;  // nullptr: no recogniser
    const char* tag;
    bool spaced;
  } cases[] = {
      {0, "chs", "zh-CHS", "ocr_zh_models", "cn", false},
      {1, "cht", "zh-CHT", "ocr_cht_models", "cn", false},
      {2, "eng", "en", "ocr_en_models", "en", true},
      {3, "fre", "fr", "ocr_fr_models", "fr", true},
      {4, "jap", "ja", "ocr_jp_models", "ja", false},
      {5, "kor", "ko", "ocr_kr_models", "kr", true},
      {6, "por", "pt", nullptr, nullptr, true},
      {7, "rus", "ru", "ocr_ru_models", "ru", true},
      {8, "spa", "es", nullptr, nullptr, true},
      {9, "tha", "th", "ocr_th_models", "th", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Language* byIndex = LanguageByIndex(c.index);
    ASSERT_NE(byIndex, nullptr);
    // Compares addresses: both lookups have to return the same row, not one with equal contents.
    EXPECT_EQ(LanguageByCode(c.code), byIndex);
    EXPECT_STREQ(byIndex->serviceCode, c.service);
    EXPECT_EQ(byIndex->ocrFolder == nullptr, c.folder == nullptr);
    if (c.folder != nullptr) {
      EXPECT_STREQ(byIndex->ocrFolder, c.folder);
      EXPECT_STREQ(byIndex->ocrTag, c.tag);
      // The engine finds the join rule by its tag: rows that share a tag share the rule.
      ASSERT_NE(LanguageByOcrTag(c.tag), nullptr);
      // Compares the rule, not the row, because "cn" belongs to both chs and cht and the lookup
      // returns just one row.
      EXPECT_EQ(LanguageByOcrTag(c.tag)->spacedLines, c.spaced);
    }
    EXPECT_EQ(byIndex->spacedLines, c.spaced);
  }
  for (int index : {-1, 10, 100}) EXPECT_EQ(LanguageByIndex(index), nullptr) << index;
  EXPECT_EQ(LanguageByOcrTag(""), nullptr);
  // "pt" is the service code of index 6, not a tag, so the tag lookup must not find it.
  EXPECT_EQ(LanguageByOcrTag("pt"), nullptr);
  std::set<int> indexes;
  std::set<std::string> codes;
  // The sets drop duplicates, so a repeated index or code leaves its set smaller than the table.
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    indexes.insert(kLanguages[i].index);
    codes.insert(kLanguages[i].code);
  }
  EXPECT_EQ(indexes.size(), kLanguageCount) << "an index is listed twice";
  EXPECT_EQ(codes.size(), kLanguageCount) << "a code is listed twice";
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
  // Covers bytes from 128 up, which are negative where char is signed; a sign-extended 0x80 would
  // print as "ffffff80" and break the length of 512.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string hex = kr::ToHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  // Offset 506 leaves six digits, the bytes 253, 254 and 255.
  EXPECT_EQ(hex.substr(506), "fdfeff");
}

}  // namespace
