// Greedy decoding and the key file.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "logic/ocr/crnn_net.h"
#include "test_files.h"

namespace {

// Keys: class 1 "a", 2 "b", 3 "1", 4 ":", 5 "中", 6 "" (empty line), 7 "z" (the last key,
// never produced).
const std::vector<std::string> kKeys = {"a", "b", "1", ":", "中", "", "z"};
// Class 0 is the blank and class k stands for kKeys[k - 1], so the 7 keys take 1 to 7 and class 8
// has no key.
constexpr int kClasses = 9;  // one past the keys, to emit a class beyond them too
constexpr float kHigh = 10.f;

// One step per entry; the entry's class gets a high score, all others 0.
std::vector<float> Steps(const std::vector<int>& classes) {
  std::vector<float> s(classes.size() * kClasses, 0.f);
  // Scores lie step after step, kClasses per step: Steps({1, 0}) sets entries 1 and 9. Classes
  // must be 0 to 8.
  for (size_t t = 0; t < classes.size(); ++t) s[t * kClasses + classes[t]] = kHigh;
  return s;
}

struct DecodeCase {
  const char* name;
  bool asciiOnly;
  std::vector<int> steps;
  std::vector<std::string> chars;
  // Counted apart from chars because the two can differ: a line of only digits and colons loses
  // its characters but keeps their scores.
  size_t scores;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, Case) {
  const DecodeCase& c = GetParam();
  CrnnNet crnn;
  crnn.keys = kKeys;
  crnn.asciiOnly = c.asciiOnly;
  std::vector<float> s = Steps(c.steps);
  TextLine line = crnn.decodeScores(s.data(), static_cast<int>(c.steps.size()), kClasses);
  EXPECT_EQ(line.chars, c.chars);
  EXPECT_EQ(line.charScores.size(), c.scores);
}

// Steps 1, 8, 1 give "a" twice: class 8 emits nothing yet counts as the previous class, so the
// second 1 is no repeat. With asciiOnly, class 1 gives a space instead of its key, and 3, 5, 4
// gives "1" and ":": the skipped "中" adds neither character nor score, but its presence still
// saves the line from being emptied, unlike 3, 4 alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, Decode,
    ::testing::Values(
        DecodeCase{"repeat_merges", false, {1, 1, 2, 2, 2}, {"a", "b"}, 2},
        DecodeCase{"blank_separates_repeats", false, {1, 0, 1}, {"a", "a"}, 2},
        DecodeCase{"blanks_only", false, {0, 0, 0}, {}, 0},
        DecodeCase{"no_steps", false, {}, {}, 0},
        DecodeCase{"last_key_never_produced", false, {7, 1}, {"a"}, 1},
        DecodeCase{"beyond_keys_is_previous", false, {1, 8, 1}, {"a", "a"}, 2},
        DecodeCase{"beyond_keys_then_same", false, {8, 8, 2}, {"b"}, 1},
        DecodeCase{"digits_and_colons_emptied", false, {3, 0, 3, 4, 3}, {}, 4},
        DecodeCase{"one_letter_keeps_digits", false, {3, 4, 3, 1}, {"1", ":", "1", "a"}, 4},
        DecodeCase{"non_ascii_keeps_digits", false, {3, 5}, {"1", "中"}, 2},
        DecodeCase{"empty_key_emitted_and_clears", false, {3, 6, 3}, {"1", "", "1"}, 3},
        DecodeCase{"ascii_class1_is_space", true, {1, 2}, {" ", "b"}, 2},
        DecodeCase{"ascii_space_clears_flag", true, {3, 1, 3}, {"1", " ", "1"}, 3},
        DecodeCase{"ascii_skips_non_ascii_but_clears", true, {3, 5, 4}, {"1", ":"}, 2},
        DecodeCase{"ascii_skips_empty_key_but_clears", true, {3, 6, 3}, {"1", "1"}, 2},
        DecodeCase{"ascii_digits_only_emptied", true, {3, 4}, {}, 2}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Decode, ProbabilityIsTheSoftmaxOfTheBestClass) {
  CrnnNet crnn;
  crnn.keys = kKeys;
  std::vector<float> s = Steps({2});
  TextLine line = crnn.decodeScores(s.data(), 1, kClasses);
  ASSERT_EQ(line.charScores.size(), 1u);
  // The other eight classes score 0 and add exp(0) = 1 each, so the result is about 0.9996.
  const double expected = std::exp(10.0) / (std::exp(10.0) + (kClasses - 1));
  EXPECT_NEAR(line.charScores[0], expected, 1e-6);
}

TEST(Decode, FirstOfEqualClassesWins) {
  CrnnNet crnn;
  crnn.keys = kKeys;
  std::vector<float> s(kClasses, 0.f);
  // Classes 1 and 2 tie at 5, and the lower index must win whatever the order of assignment here.
  s[2] = 5.f;
  s[1] = 5.f;
  TextLine line = crnn.decodeScores(s.data(), 1, kClasses);
  EXPECT_EQ(line.chars, std::vector<std::string>{"a"});
  std::vector<float> flat(kClasses, 1.f);  // every class equal: the blank wins
  line = crnn.decodeScores(flat.data(), 1, kClasses);
  EXPECT_TRUE(line.chars.empty());
  EXPECT_TRUE(line.charScores.empty());
}

struct KeyFileCase {
  const char* name;
  std::string content;
  std::vector<std::string> keys;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const KeyFileCase& c, std::ostream* os) { *os << c.name; }

class KeyFile : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(KeyFile, Case) {
  const KeyFileCase& c = GetParam();
  // The case name is part of the file name, so cases do not overwrite each other's file.
  std::string path = ocr_test::WriteText(std::string("keys_") + c.name + ".txt", c.content);
  std::vector<std::string> keys;
  // Reading must succeed for the empty file too; no keys is a valid result, distinct from a file
  // that cannot be opened.
  ASSERT_TRUE(CrnnNet::readKeys(path.c_str(), keys));
  EXPECT_EQ(keys, c.keys);
}

// A final line feed ends a line and opens no further one: "a\nb\n" has two keys and "\n" has one,
// the empty string. Empty lines must survive because a key's position is its class number;
// dropping one would shift all later keys. A carriage return before the line feed is removed, but
// a space is a key of its own.
INSTANTIATE_TEST_SUITE_P(
    Lines, KeyFile,
    ::testing::Values(
        KeyFileCase{"lf", "a\nb\n中\n", {"a", "b", "中"}},
        KeyFileCase{"crlf", "a\r\nb\r\n中\r\n", {"a", "b", "中"}},
        KeyFileCase{"last_line_without_lf", "a\nb", {"a", "b"}},
        KeyFileCase{"empty_line_is_a_key", "a\n\nb\n", {"a", "", "b"}},
        KeyFileCase{"empty_crlf_line_is_a_key", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        KeyFileCase{"space_key", " \n!\n", {" ", "!"}},
        KeyFileCase{"empty_file", "", {}},
        KeyFileCase{"only_lf", "\n", {""}}),
    [](const ::testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.name); });

TEST(KeyFile, MissingFileFails) {
  std::vector<std::string> keys;
  // Relies on no other test writing nokeys.txt to this folder.
  EXPECT_FALSE(CrnnNet::readKeys((ocr_test::TempDir() / "nokeys.txt").string().c_str(), keys));
}

}  // namespace
