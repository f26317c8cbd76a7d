#include "ui/result_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "utils/kr_env.h"
#include "utils/kr_log.h"

// A failed step of the grab: handed to the caller when it asked for it (the capture thread
// rate-limits them), else logged here.
#define GRAB_FAILED(...)                         \
  do {                                           \
    if (error) {                                 \
      *error = fmt::format(__VA_ARGS__);         \
    } else {                                     \
      LOG_ERROR(__VA_ARGS__);                    \
    }                                            \
  } while (0)

namespace {

// Test hook (never set in a real installation): ZAVORA_TEST_FAULT=grab makes the screen copy
// fail as it does while the screen is locked, which nothing outside the process can cause here.
bool GrabFaultSet() {
  if (!kr::TestFaultSet("grab")) return false;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

}  // namespace

RECT CaptureArea(const RECT& region, const RECT& virtualScreen) {
  RECT area = {};
  if (region.right <= region.left || region.bottom <= region.top) return area;
  // A region from x = 1900 to 2000 on a desktop ending at 1920 is cut to 1900..1920; one wholly
  // outside gives an empty rectangle, which GrabScreen refuses.
  if (!::IntersectRect(&area, &region, &virtualScreen)) return RECT{};
  return area;
}

RECT VirtualScreen() {
  // The origin is negative when a monitor lies left of or above the primary one: left -1920 with
  // width 3840 gives right 1920.
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  return RECT{left, top, left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
              top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

bool CaptureAreaTooThin(const RECT& area) {
  const int64_t w = area.right - area.left;
  const int64_t h = area.bottom - area.top;
  const int64_t shortSide = std::min(w, h);
  const int64_t longSide = std::max(w, h);
  // Multiplying avoids the rounding of a division and a zero divisor. A ratio exactly at the limit
  // still passes.
  return shortSide < kCaptureMinSide || longSide > shortSide * kCaptureMaxAspect;
}

std::optional<Frame> GrabScreen(const RECT& area, std::string* error) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) {
    GRAB_FAILED("param is invalid");
    return std::nullopt;
  }
  HDC screen = ::GetDC(nullptr);
  if (!screen) {
    GRAB_FAILED("GetDC failed for desktop");
    return std::nullopt;
  }
  std::optional<Frame> frame;
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP section = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows from the top down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  do {
    if (!memory) {
      GRAB_FAILED("CreateCompatibleDC failed for desktop");
      break;
    }
    section = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
      GRAB_FAILED("CreateDIBSection failed, last error {}", ::GetLastError());
      break;
    }
    old = ::SelectObject(memory, section);
    if (!old || old == HGDI_ERROR) {
      old = nullptr;
      GRAB_FAILED("SelectObject failed for desktop memory dc");
      break;
    }
    if (GrabFaultSet() ||
        !::BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
      GRAB_FAILED("BitBlt failed, last error {}", ::GetLastError());
      break;
    }
    ::GdiFlush();
    // The section's rows are padded to 4 bytes; the frame's are not.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t stride = (rowBytes + 3) & ~static_cast<size_t>(3);
    std::string pixels(rowBytes * static_cast<size_t>(height), '\0');
    const auto* src = static_cast<const char*>(bits);
    for (int y = 0; y < height; ++y) {
      std::memcpy(&pixels[rowBytes * y], src + stride * y, rowBytes);
    }
    frame.emplace(std::move(pixels), area);
  } while (false);
  if (old) ::SelectObject(memory, old);
  if (section && !::DeleteObject(section)) LOG_ERROR("DeleteObject failed for desktop origin");
  if (memory && !::DeleteDC(memory)) LOG_ERROR("DeleteDC failed for desktop dc");
  ::ReleaseDC(nullptr, screen);
  return frame;
}
