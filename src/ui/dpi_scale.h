#pragma once
// Logical <-> physical screen pixels. The process declares system DPI awareness, so every
// coordinate it gets from the system (mouse, window and screen rectangles, captures) is already
// physical; these conversions are for sizes the skins and the settings give in logical pixels
// (96 DPI). One place for the formula: physical = logical * dpi / 96, truncated toward zero.

#include <cstdint>

namespace dpi {

constexpr uint32_t kBaseDpi = 96;

// 64-bit intermediate so large coordinates at high DPI cannot overflow; a dpi of 0 (unknown)
// counts as the base.
constexpr int ToPhysical(int logical, uint32_t dpi) {
  return static_cast<int>(static_cast<int64_t>(logical) * (dpi ? dpi : kBaseDpi) /
                          static_cast<int64_t>(kBaseDpi));
}
constexpr int ToLogical(int physical, uint32_t dpi) {
  return static_cast<int>(static_cast<int64_t>(physical) * kBaseDpi /
                          static_cast<int64_t>(dpi ? dpi : kBaseDpi));
}

// Edges of a rectangle, each converted on its own (as a stored region is).
template <typename Rect>
constexpr Rect RectToPhysical(const Rect& logical, uint32_t dpi) {
  return Rect{ToPhysical(logical.left, dpi), ToPhysical(logical.top, dpi),
              ToPhysical(logical.right, dpi), ToPhysical(logical.bottom, dpi)};
}
template <typename Rect>
constexpr Rect RectToLogical(const Rect& physical, uint32_t dpi) {
  return Rect{ToLogical(physical.left, dpi), ToLogical(physical.top, dpi),
              ToLogical(physical.right, dpi), ToLogical(physical.bottom, dpi)};
}

}  // namespace dpi
