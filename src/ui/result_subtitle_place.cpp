/*
 * Computes subtitle rectangles from plain numbers, with no window calls or shared state. A
 * proposed, dragged or resized rectangle is first brought onto the work area, then tested against
 * the region, and moved out if they overlap. Resizing ends in that same step, and the step falls
 * back on the initial placement when no sideways or vertical move fits.
 */
#include "ui/result_subtitle_place.h"

#include <algorithm>
#include <iterator>

namespace {

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

RECT Make(int left, int top, int width, int height) {
  return RECT{left, top, left + width, top + height};
}

// Moved (not resized, unless it is larger) so that it lies on the work area.
RECT OnWork(const RECT& r, const RECT& work) {
  // The size is limited before the position because std::clamp needs its upper bound, work edge
  // minus size, not to fall below its lower one.
  int width = std::min(Width(r), Width(work));
  int height = std::min(Height(r), Height(work));
  int left = std::clamp(static_cast<int>(r.left), static_cast<int>(work.left),
                        static_cast<int>(work.right) - width);
  int top = std::clamp(static_cast<int>(r.top), static_cast<int>(work.top),
                       static_cast<int>(work.bottom) - height);
  return Make(left, top, width, height);
}

bool Inside(const RECT& r, const RECT& work) {
  return r.left >= work.left && r.top >= work.top && r.right <= work.right &&
         r.bottom <= work.bottom;
}

// Room on the work area above and below the region.
int RoomAbove(const RECT& region, const RECT& work) {
  // With a work area from 0 to 1040, a region top of 1060 counts as 1040 and one of -20 gives 0.
  return std::max(0, static_cast<int>(std::min(region.top, work.bottom) - work.top));
}
int RoomBelow(const RECT& region, const RECT& work) {
  return std::max(0, static_cast<int>(work.bottom - std::max(region.bottom, work.top)));
}

}  // namespace

int SubtitleHeightFor(std::size_t chars, int scale) {
  scale = std::max(scale, 1);
  // At least one character per line, so a scale above 20 cannot cause a division by zero below. 21
  // characters take 2 lines (52) at scale 1 and 3 lines (156) at scale 2.
  const std::size_t perLine = std::max<std::size_t>(kSubtitleCharsPerLine / scale, 1);
  return static_cast<int>((chars + perLine - 1) / perLine) * kSubtitleLineHeight * scale;
}

bool SubtitleOverlaps(const RECT& window, const RECT& region) {
  if (region.right <= region.left || region.bottom <= region.top) return false;
  // Strict comparisons: a window whose edge merely touches the region does not overlap, so flush
  // placements are accepted.
  return window.left < region.right && region.left < window.right && window.top < region.bottom &&
         region.top < window.bottom;
}

RECT SubtitleInitialRect(const RECT& region, const RECT& work, int width, int height,
                         int lineHeight) {
  width = std::min(width, Width(work));
  int left = (region.left + region.right) / 2 - width / 2;
  int above = RoomAbove(region, work);
  int below = RoomBelow(region, work);
  RECT r;
  // When neither band holds a line, the larger one wins, and a tie goes above.
  if (above >= lineHeight || above >= below) {
    int h = std::min(height, above);
    r = Make(left, std::min(region.top, work.bottom) - h, width, h);
  } else {
    int h = std::min(height, below);
    r = Make(left, std::max(region.bottom, work.top), width, h);
  }
  return OnWork(r, work);
}

RECT SubtitleResizedRect(const RECT& current, const RECT& region, const RECT& work, int height) {
  const bool below = current.top >= region.bottom;
  RECT r;
  if (below) {
    int h = std::min(height, static_cast<int>(work.bottom - current.top));
    r = Make(current.left, current.top, Width(current), std::max(h, 0));
  } else {
    // Above the region, or beside it: the bottom edge stays.
    int cap = current.bottom <= region.top ? current.bottom - work.top : Height(work);
    // With the bottom at the region's top of 300 and the work area starting at 0, a requested 400
    // becomes 300.
    int h = std::max(std::min(height, cap), 0);
    r = Make(current.left, current.bottom - h, Width(current), h);
  }
  return SubtitleKeptOut(r, region, work);
}

RECT SubtitleKeptOut(const RECT& proposed, const RECT& region, const RECT& work) {
  RECT r = OnWork(proposed, work);
  if (!SubtitleOverlaps(r, region)) return r;
  const int w = Width(r);
  const int h = Height(r);
  struct Way {
    int distance;
    RECT to;
  };
  // Each distance is the shift that brings the window flush with one region edge.
  Way ways[] = {
      {r.right - region.left, Make(region.left - w, r.top, w, h)},
      {region.right - r.left, Make(region.right, r.top, w, h)},
      {r.bottom - region.top, Make(r.left, region.top - h, w, h)},
      {region.bottom - r.top, Make(r.left, region.bottom, w, h)},
  };
  // Stable, so equal distances keep the order listed above.
  std::stable_sort(std::begin(ways), std::end(ways),
                   [](const Way& a, const Way& b) { return a.distance < b.distance; });
  for (const Way& way : ways) {
    if (Inside(way.to, work)) return way.to;
  }
  return SubtitleInitialRect(region, work, w, h);
}
