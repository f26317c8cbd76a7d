// Logical <-> physical pixels as a table at the common DPIs. Portable: also built natively.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ui/dpi_scale.h"

namespace {

struct Rect {
  int left, top, right, bottom;
};

std::string Describe(const Rect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

bool Same(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct ScaleCase {
  uint32_t dpi;
  Rect logical;
  Rect physical;
};

TEST(DpiScale, LogicalToPhysicalAtEveryCommonDpi) {
  const ScaleCase cases[] = {
      {96, {100, 50, 300, 317}, {100, 50, 300, 317}},
      {120, {100, 50, 300, 317}, {125, 62, 375, 396}},
      // The example of the DPI rule: 400 physical pixels high, and one logical pixel more (402).
      {144, {100, 50, 300, 317}, {150, 75, 450, 475}},
      {144, {100, 50, 300, 318}, {150, 75, 450, 477}},
      {192, {100, 50, 300, 250}, {200, 100, 600, 500}},
      {192, {100, 50, 300, 251}, {200, 100, 600, 502}},
      // Truncation toward zero, also for edges left of or above the primary monitor.
      {144, {-7, -1, 1, 3}, {-10, -1, 1, 4}},
      {120, {-1281, 0, -1, 400}, {-1601, 0, -1, 500}},
      // An unknown DPI counts as 96.
      {0, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // Large coordinates do not overflow.
      {192, {0, 0, 20000000, 1}, {0, 0, 40000000, 2}},
  };
  for (const ScaleCase& c : cases) {
    Rect p = dpi::RectToPhysical(c.logical, c.dpi);
    EXPECT_TRUE(Same(p, c.physical))
        << "dpi " << c.dpi << " logical " << Describe(c.logical) << " gave " << Describe(p);
  }
}

TEST(DpiScale, PhysicalToLogicalTruncatesAndUndoesExactScales) {
  struct Case {
    int physical;
    uint32_t dpi;
    int logical;
  };
  const Case cases[] = {{150, 144, 100}, {475, 144, 316}, {477, 144, 318}, {125, 120, 100},
                        {-10, 144, -6},  {400, 96, 400},  {401, 192, 200}, {0, 192, 0},
                        {7, 0, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(dpi::ToLogical(c.physical, c.dpi), c.logical) << c.physical << " at " << c.dpi;
  }
  const Rect back = dpi::RectToLogical(Rect{150, 75, 450, 477}, 144);
  EXPECT_TRUE(Same(back, {100, 50, 300, 318})) << Describe(back);
  // Multiples of 96 / gcd(dpi, 96) logical pixels scale exactly and come back unchanged.
  for (uint32_t d : {96u, 120u, 144u, 192u}) {
    for (int v : {0, 8, 96, 320, 1280, -640}) {
      EXPECT_EQ(dpi::ToLogical(dpi::ToPhysical(v, d), d), v) << v << " at " << d;
    }
  }
}

}  // namespace
