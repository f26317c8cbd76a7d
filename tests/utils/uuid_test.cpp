#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "utils/kr_uuid.h"

namespace {

constexpr int kRounds = 1000;

TEST(KrUuid, UuidGenSetsVersionAndVariantBits) {
  for (int i = 0; i < kRounds; ++i) {
    UUID uuid;
    ASSERT_TRUE(kr::UuidGen(uuid));
    EXPECT_EQ(uuid.Data3 >> 12, 4) << i;
    EXPECT_EQ(uuid.Data4[0] >> 6, 2) << i;
  }
}

TEST(KrUuid, UuidGenWithoutDashGivesDistinctLowerHexTexts) {
  // Position 13 (from 1) is the version digit 4, position 17 the variant digit 8, 9, a or b.
  const std::regex shape("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < kRounds; ++i) {
    std::string text = "old";
    ASSERT_TRUE(kr::UuidGenWithoutDash(text));
    ASSERT_EQ(text.size(), 32u);
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    seen.insert(text);
    variants.insert(text[16]);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRounds));
  // 1000 random draws leave out one of the four variant digits with odds of about 4e-125.
  EXPECT_EQ(variants.size(), 4u);
}

}  // namespace
