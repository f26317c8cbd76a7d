#pragma once
// Where the subtitle window may stand: never over the captured region (the capture would read
// the subtitle back as new text), and always on the work area. Physical pixels throughout; pure
// functions so that every rule is testable as a table.

#include <windows.h>

#include <cstddef>

// Width and the height of one text line of the subtitle window, in 96-DPI pixels (the window
// scales them) with the text at scale 1 (the size "middle"); at scale 2 ("big") a line is twice
// as high and holds half the characters.
constexpr int kSubtitleWidth = 400;
constexpr int kSubtitleLineHeight = 26;
constexpr std::size_t kSubtitleCharsPerLine = 20;

// 26 × scale pixels per started 20 / scale characters; 0 for an empty text.
int SubtitleHeightFor(std::size_t chars, int scale = 1);

// A region whose edges are all inside-out or empty intersects nothing.
bool SubtitleOverlaps(const RECT& window, const RECT& region);

// The first placement: centred on the region, its bottom edge on the region's top edge when
// the band above the region has room for one line (`lineHeight`, the scaled line of the window),
// else its top edge on the region's bottom edge; the height is capped to that band.
RECT SubtitleInitialRect(const RECT& region, const RECT& work, int width, int height,
                         int lineHeight = kSubtitleLineHeight);

// The window made `height` high: a window above the region keeps its bottom edge and grows up,
// one below it keeps its top edge and grows down, each capped to its band; then kept out.
RECT SubtitleResizedRect(const RECT& current, const RECT& region, const RECT& work, int height);

// The proposed rectangle on the work area and off the region: when it overlaps the region it
// leaves by the shortest way (left, right, up, down on a tie) that stays on the work area; when
// no way fits it is placed as SubtitleInitialRect places it.
RECT SubtitleKeptOut(const RECT& proposed, const RECT& region, const RECT& work);
