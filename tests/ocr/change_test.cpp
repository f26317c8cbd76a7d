// The change decision and the edit distance.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "logic/ocr/ocr_lite.h"

namespace {

using Chars = std::vector<std::string>;

// NaN never equals itself, so an EXPECT_EQ on it would fail even when the score is right. Scores
// that may be NaN are checked with std::isnan instead.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Makes one entry per byte, so it suits ASCII only. A character such as "是" would fall apart into
// three entries, which is why the cases below write those lists out by hand.
Chars Split(const std::string& s) {
  Chars out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

// n characters "a".."z" repeated, with the first `edits` replaced by "#".
Chars Long(size_t n, size_t edits) {
  Chars out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(1, static_cast<char>('a' + i % 26));
  // "#" is not among the letters, so each one costs an edit of its own: the distance between
  // Long(n, 0) and Long(n, k) is exactly k.
  for (size_t i = 0; i < edits; ++i) out[i] = "#";
  return out;
}

// One decision: the state before, the incoming frame, and the state expected after. For "abcd"
// against "abce", G = min(4 / 2, 5) = 2 and I = 1, so the texts are close and the score decides:
// from a stored 0.5 the bar is 0.5 * 1.1 = 0.55, so 0.54 leaves the state alone and 0.56 replaces
// it.
struct ChangeCase {
  const char* name;
  Chars stored;
  float storedScore;
  Chars frame;
  float frameScore;
  // Expected return value: 1 when the stored text stands, 0 when the frame counts as new.
  int unchanged;
  bool replaced;     // the stored text becomes the frame's
  // Separate from replaced because a first frame stores its text but leaves lastScore as it was.
  bool scoreSet;     // lastScore becomes the frame's average
};

// Failures name the case rather than dump its bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class Change : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Change, Case) {
  const ChangeCase& c = GetParam();
  // A fresh object for each case, with its state written directly, so no case depends on an
  // earlier one.
  OcrLite ocr;
  ocr.lastChars = c.stored;
  ocr.lastScore = c.storedScore;
  EXPECT_EQ(ocr.decideChange(c.frame, c.frameScore), c.unchanged);
  EXPECT_EQ(ocr.lastChars, c.replaced ? c.frame : c.stored);
  const float expectScore = c.scoreSet ? c.frameScore : c.storedScore;
  // Reached when a NaN average is stored (empty_frame_after_text) or a stored NaN is kept
  // (nan_stored_close_frame).
  if (std::isnan(expectScore)) {
    EXPECT_TRUE(std::isnan(ocr.lastScore));
  } else {
    // Exact comparison is right here: the expected score is one of the two inputs, not a computed
    // value.
    EXPECT_EQ(ocr.lastScore, expectScore);
  }
}

// G = min(min(m, n) / 2, 5); I = edit distance. Cases 1 to 5 of the decision.
INSTANTIATE_TEST_SUITE_P(
    Table, Change,
    ::testing::Values(
        ChangeCase{"first_frame", {}, 0.f, Split("hello"), 0.9f, 0, true, false},
        ChangeCase{"first_frame_empty", {}, 0.f, {}, kNaN, 0, true, false},
        ChangeCase{"equal_lists_not_better", Split("hello"), 0.9f, Split("hello"), 0.9f, 1,
                   false, false},
        ChangeCase{"equal_lists_better_score", Split("hello"), 0.5f, Split("hello"), 0.9f, 1,
                   false, false},
        ChangeCase{"equal_two_chars", Split("ab"), 0.9f, Split("ab"), 0.9f, 1, false, false},
        // G is 0 for one character: equal lists were new on every frame
        ChangeCase{"single_char_same_is_unchanged", Split("a"), 0.9f, Split("a"), 0.5f, 1, false,
                   false},
        ChangeCase{"single_char_same_better_score", {"是"}, 0.5f, {"是"}, 0.9f, 1, false, false},
        ChangeCase{"single_char_other_is_new", {"是"}, 0.9f, {"否"}, 0.5f, 0, true, true},
        ChangeCase{"single_char_then_two_is_new", Split("a"), 0.9f, Split("ab"), 0.9f, 0, true,
                   true},
        ChangeCase{"single_char_nan_stored_same", Split("a"), kNaN, Split("a"), 0.9f, 1, false,
                   false},
        ChangeCase{"one_vs_many_is_new", Split("a"), 0.9f, Split("abcdef"), 0.5f, 0, true, true},
        ChangeCase{"g1_one_edit_is_new", Split("abc"), 0.9f, Split("abd"), 0.5f, 0, true, true},
        ChangeCase{"g2_one_edit_same", Split("abcd"), 0.9f, Split("abce"), 0.9f, 1, false,
                   false},
        ChangeCase{"g2_two_edits_new", Split("abcd"), 0.9f, Split("abxy"), 0.5f, 0, true, true},
        ChangeCase{"close_and_clearly_better", Split("abcd"), 0.5f, Split("abce"), 0.9f, 0, true,
                   true},
        ChangeCase{"close_not_above_1_1", Split("abcd"), 0.5f, Split("abce"), 0.54f, 1, false,
                   false},
        ChangeCase{"close_just_above_1_1", Split("abcd"), 0.5f, Split("abce"), 0.56f, 0, true,
                   true},
        ChangeCase{"close_after_first_frame_score_0", Split("abcd"), 0.f, Split("abce"), 0.1f, 0,
                   true, true},
        ChangeCase{"equal_both_score_0", Split("abcd"), 0.f, Split("abcd"), 0.f, 1, false,
                   false},
        ChangeCase{"g5_four_edits_same", Long(10, 0), 0.9f, Long(10, 4), 0.9f, 1, false, false},
        ChangeCase{"g5_five_edits_new", Long(10, 0), 0.9f, Long(10, 5), 0.9f, 0, true, true},
        ChangeCase{"empty_frame_after_text", Split("hello"), 0.9f, {}, kNaN, 0, true, true},
        ChangeCase{"nan_stored_close_frame", Split("hello"), kNaN, Split("hellp"), 0.99f, 1,
                   false, false},
        ChangeCase{"nan_stored_far_frame", Split("hello"), kNaN, Split("world"), 0.99f, 0, true,
                   true},
        ChangeCase{"long_300_four_edits_same", Long(300, 0), 0.9f, Long(300, 4), 0.9f, 1, false,
                   false},
        ChangeCase{"long_300_five_edits_new", Long(300, 0), 0.9f, Long(300, 5), 0.9f, 0, true,
                   true},
        ChangeCase{"long_300_equal", Long(300, 0), 0.5f, Long(300, 0), 0.9f, 1, false, false},
        ChangeCase{"long_300_vs_304", Long(300, 0), 0.9f, Long(304, 0), 0.9f, 1, false, false},
        ChangeCase{"long_300_vs_305", Long(300, 0), 0.9f, Long(305, 0), 0.9f, 0, true, true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The empty frame turns the score into NaN; the next text is stored as a first frame; close
// frames then stay unchanged until a far one sets a number again.
TEST(Change, NaNPathOverASequence) {
  // One object for the whole sequence: each step starts from the state the previous one left, so
  // the order of the steps matters.
  OcrLite ocr;
  struct Step {
    Chars frame;
    float score;
    int unchanged;
    Chars stored;
  };
  const std::vector<Step> steps = {
      {Split("hello"), 0.8f, 0, Split("hello")},
      {{}, kNaN, 0, {}},
      {Split("world"), 0.7f, 0, Split("world")},
      {Split("worle"), 0.99f, 1, Split("world")},
      {Split("worlf"), 0.99f, 1, Split("world")},
      {Split("other"), 0.6f, 0, Split("other")},
      {Split("othes"), 0.99f, 0, Split("othes")},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(ocr.decideChange(steps[i].frame, steps[i].score), steps[i].unchanged) << "step " << i;
    EXPECT_EQ(ocr.lastChars, steps[i].stored) << "step " << i;
    // Step 2 stores "world" as a first frame, so its 0.7 is not taken and the NaN from the empty
    // frame stays. Steps 3 and 4 are each one edit from "world", below G = 2, and no score
    // compares as better than NaN.
    if (i == 2 || i == 3 || i == 4) EXPECT_TRUE(std::isnan(ocr.lastScore)) << "step " << i;
  }
  // Step 5 is far from "world" and sets 0.6. Step 6 is one edit away, but 0.99 is above 0.6 * 1.1
  // = 0.66, so it replaces both text and score.
  EXPECT_EQ(ocr.lastScore, 0.99f);
}

// Plain full-table edit distance, kept simple to serve as the yardstick for editDistance. d[i][j]
// is the distance between the first i entries of a and the first j of b.
int ReferenceDistance(const Chars& a, const Chars& b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  // Against an empty list the distance is the number of entries; these borders also give the loops
  // below their starting values.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping an entry of a, adding one of b, or pairing the two. For "ab" and
      // "ac" the last cell is min(1 + 1, 1 + 1, 0 + 1) = 1.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  return d[a.size()][b.size()];
}

TEST(EditDistance, Table) {
  struct Case {
    Chars a, b;
    int d;
  };
  // Distances count list entries, not bytes: "文" against "字" is one edit, and an empty string
  // still counts as an entry.
  const std::vector<Case> cases = {
      {{}, {}, 0},
      {Split("abc"), {}, 3},
      {{}, Split("ab"), 2},
      {Split("kitten"), Split("sitting"), 3},
      {Split("abc"), Split("abc"), 0},
      {{"中", "文"}, {"中", "字"}, 1},
      {{"中"}, {"中", ""}, 1},
      {Long(300, 0), Long(300, 7), 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.d);
    // Swapping the lists must not change the distance, which also covers both orders of unequal
    // lengths.
    EXPECT_EQ(editDistance(c.b, c.a), c.d);
  }
}

TEST(EditDistance, MatchesTheFullTableOnRandomLists) {
  // The fixed seed gives the same lists on every run, so a reported round can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Chars a, b;
    // Lengths run from 0 to 39, so empty lists can occur too.
    const size_t na = rng() % 40, nb = rng() % 40;
    // Only four letters, so that matches are frequent and many alignments compete; a wide alphabet
    // would mostly test replacements.
    for (size_t i = 0; i < na; ++i) a.emplace_back(1, static_cast<char>('a' + rng() % 4));
    for (size_t i = 0; i < nb; ++i) b.emplace_back(1, static_cast<char>('a' + rng() % 4));
    ASSERT_EQ(editDistance(a, b), ReferenceDistance(a, b)) << "round " << round;
  }
}

}  // namespace
