#pragma once
// One captured frame: its pixels and the screen rectangle they cover. A frame is large (a few
// hundred kilobytes to megabytes) and crosses three threads, so it is moved from the grab to the
// translation queue and to the worker, never copied.

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>

struct Frame {
  // 3 bytes per pixel (B, G, R), rows top-down without gaps: Width() x Height() x 3 bytes
  std::string pixels;
  RECT rect = {0, 0, 0, 0};  // screen rectangle, physical pixels

  Frame() = default;
  Frame(std::string p, const RECT& r) : pixels(std::move(p)), rect(r) {}
  Frame(Frame&&) = default;
  Frame& operator=(Frame&&) = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  int Width() const { return rect.right - rect.left; }
  int Height() const { return rect.bottom - rect.top; }
  // The pixels cover the whole rectangle, and the rectangle is not empty.
  bool Complete() const {
    return Width() > 0 && Height() > 0 &&
           pixels.size() >= static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()) * 3;
  }
  // Same size and the same pixels; where on the screen does not matter.
  bool SamePixels(const Frame& other) const {
    return Width() == other.Width() && Height() == other.Height() && pixels == other.pixels;
  }
};
