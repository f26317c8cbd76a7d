// Paragraph grouping of recognised lines by their boxes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/paragraph.h"

namespace {

// Runs a table of line boxes through the paragraph grouping and compares the outcome with the
// expected boxes, then checks that the sorts by left edge and by top are stable. MakeLine turns
// the table's boxes into recognised lines for input and expectation alike, and ParagraphParse
// replaces the input by the grouped lines in the same vector. Both sides are then compared as
// text, so number, order, wording, edges and direction of the items all count. In the cases h is
// the height of the seed line, the leftmost one from which a paragraph is built.
struct Box {
  std::string text;
  int left, top, right, bottom;
  bool vertical = false;
};

// Sets fixed language codes and leaves the translation untouched, so the test can check that
// grouping keeps the codes and adds no translation.
TranslatorResult MakeLine(const Box& b) {
  TranslatorResult line;
  line.srcLang = 4;
  line.dstLang = 0;
  line.text = b.text;
  line.vertical = b.vertical;
  line.box = {b.left, b.top, b.right, b.bottom};
  return line;
}

// Written as one string so that a failed comparison prints both lists readably. The language codes
// and the translation are not part of it and need checks of their own.
std::string Describe(const std::vector<TranslatorResult>& lines) {
  std::string out;
  for (const TranslatorResult& l : lines) {
    out += "[" + l.text + " " + std::to_string(l.box.left) + "," + std::to_string(l.box.top) +
           "," + std::to_string(l.box.right) + "," + std::to_string(l.box.bottom) +
           (l.vertical ? " v" : "") + "] ";
  }
  return out;
}

// The order of `in` matters, since among equal left edges the first line given becomes the seed;
// `out` is in the order the grouping must deliver.
struct Case {
  const char* note;
  std::vector<Box> in;
  std::vector<Box> out;
};

// Lines of height 20 at left 10 and right 300 unless a case says otherwise.
const Case kCases[] = {
    {"nothing to group", {}, {}},
    {"one line comes back unchanged", {{"a", 10, 0, 300, 20}}, {{"a", 10, 0, 300, 20}}},
    {"left edges further apart than the heights: one item each, by left edge",
     {{"c", 300, 0, 500, 20}, {"a", 10, 0, 200, 20}, {"b", 100, 30, 250, 50}},
     {{"a", 10, 0, 200, 20}, {"b", 100, 30, 250, 50}, {"c", 300, 0, 500, 20}}},
    {"three aligned lines become one",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 50, 300, 70}},
     {{"abc", 10, 0, 300, 70}}},
    {"among equal left edges the first line given is the seed, even below the others",
     {{"c", 10, 50, 300, 70}, {"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}},
     {{"c", 10, 50, 300, 70}, {"ab", 10, 0, 300, 45}}},
    {"left edges within h join; the box is the union",
     {{"a", 10, 25, 300, 45}, {"b", 20, 50, 310, 70}, {"c", 0, 0, 295, 20}},
     {{"cab", 0, 0, 310, 70}}},  // c has the smallest left edge: it is the seed
    {"a line 24 high ends the paragraph and forms its own item",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 50, 300, 74}},
     {{"ab", 10, 0, 300, 45}, {"c", 10, 50, 300, 74}}},
    {"a line 23 high stays",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 50, 300, 73}},
     {{"abc", 10, 0, 300, 73}}},
    {"a gap of h + 1 ends the paragraph",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 66, 300, 86}},
     {{"ab", 10, 0, 300, 45}, {"c", 10, 66, 300, 86}}},
    {"a gap of exactly h keeps the line",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 65, 300, 85}},
     {{"abc", 10, 0, 300, 85}}},
    {"a shorter last line stays",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 50, 150, 70}},
     {{"abc", 10, 0, 300, 70}}},
    {"a last line reaching h beyond the seed's right edge stays",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 50, 320, 70}},
     {{"abc", 10, 0, 320, 70}}},
    {"a last line reaching more than h beyond is split off",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 300, 45}, {"c", 10, 50, 321, 70}},
     {{"ab", 10, 0, 300, 45}, {"c", 10, 50, 321, 70}}},
    {"a middle line with another right edge ends the paragraph before it",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 250, 45}, {"c", 10, 50, 300, 70}},
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 250, 45}, {"c", 10, 50, 300, 70}}},
    {"a middle line's right edge within h keeps it",
     {{"a", 10, 0, 300, 20}, {"b", 10, 25, 280, 45}, {"c", 10, 50, 300, 70}},
     {{"abc", 10, 0, 300, 70}}},
    {"a leftmost line below its paragraph stands alone; the lines above group later",
     {{"a", 12, 0, 300, 20}, {"b", 12, 25, 300, 45}, {"s", 10, 50, 300, 70}},
     {{"s", 10, 50, 300, 70}, {"ab", 12, 0, 300, 45}}},
    {"two paragraphs side by side",
     {{"a", 10, 0, 200, 20},
      {"x", 400, 0, 600, 20},
      {"b", 10, 25, 200, 45},
      {"y", 400, 25, 600, 45}},
     {{"ab", 10, 0, 200, 45}, {"xy", 400, 0, 600, 45}}},
    {"vertical lines never join horizontal ones and come after them",
     {{"v", 10, 25, 300, 45, true}, {"a", 10, 0, 300, 20}, {"b", 10, 50, 300, 70},
      {"w", 10, 50, 300, 70, true}},
     {{"a", 10, 0, 300, 20}, {"b", 10, 50, 300, 70}, {"vw", 10, 25, 300, 70, true}}},
    {"equal left edges and tops keep their order (a first)",
     {{"a", 10, 0, 300, 20}, {"b", 10, 0, 300, 20}},
     {{"ab", 10, 0, 300, 20}}},
    {"equal left edges and tops keep their order (b first)",
     {{"b", 10, 0, 300, 20}, {"a", 10, 0, 300, 20}},
     {{"ba", 10, 0, 300, 20}}},
    {"texts are joined as characters, without separators",
     {{"你好，", 10, 0, 300, 20}, {"世界", 10, 25, 300, 45}},
     {{"你好，世界", 10, 0, 300, 45}}},
    {"negative coordinates compare as signed numbers",
     {{"a", -10, -50, 300, -30}, {"b", -10, -25, 300, -5}},
     {{"ab", -10, -50, 300, -5}}},
};

// The cases sit on both sides of each limit. With h = 20, a gap from 45 to 65 is 20 and joins,
// while 66 makes it 21 and splits. A last line may reach 320 when the seed ends at 300, but not
// 321. A height of 23 stays and 24 splits.
TEST(ParagraphParse, GroupsLinesByTheirBoxes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.note);
    std::vector<TranslatorResult> lines;
    for (const Box& b : c.in) lines.push_back(MakeLine(b));
    std::vector<TranslatorResult> expected;
    for (const Box& b : c.out) expected.push_back(MakeLine(b));
    ParagraphParse(lines);
    EXPECT_EQ(Describe(lines), Describe(expected));
    // A joined line must carry the language codes of its parts. For the empty case this loop does
    // not run, and the comparison above does the whole check.
    for (const TranslatorResult& line : lines) {
      EXPECT_EQ(line.srcLang, 4);
      EXPECT_EQ(line.dstLang, 0);
      EXPECT_TRUE(line.translation.empty());
    }
  }
}

TEST(ParagraphParse, SortsAreStable) {
  // The right and bottom edges stay 0, as the expected orders follow from left and top alone.
  std::vector<TranslatorResult> lines = {MakeLine({"a", 20, 5, 0, 0}), MakeLine({"b", 10, 5, 0, 0}),
                                         MakeLine({"c", 20, 1, 0, 0}), MakeLine({"d", 10, 9, 0, 0})};
  SortLinesByLeft(lines);
  std::string order;
  for (const TranslatorResult& l : lines) order += l.text;
  // b and d share left edge 10, a and c share 20; within each pair the given order stays, which
  // makes "bdac".
  EXPECT_EQ(order, "bdac");
  // Starts from "bdac", not from the original order. c has top 1 and goes first, d has 9 and goes
  // last; a and b tie at 5, and b stays ahead because the sort by left put it there. From the
  // original order the result would be "cabd".
  SortLinesByTop(lines);
  order.clear();
  for (const TranslatorResult& l : lines) order += l.text;
  EXPECT_EQ(order, "cbad");
}

}  // namespace
