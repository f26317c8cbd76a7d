#pragma once
// The screen grab of live translation and the cut-out of the region. Physical pixels: the
// process is DPI aware, so the screen's rectangles already are. Frames hold 3 bytes per pixel
// (B, G, R), rows top-down with no gap between rows (Frame).

#include <windows.h>

#include <optional>
#include <string>

#include "logic/frame.h"

// The part of `region` that lies on the virtual screen (every monitor); empty when none does
// or the region itself is empty or inverted.
RECT CaptureArea(const RECT& region, const RECT& virtualScreen);
RECT VirtualScreen();

// A region whose shorter side is under kCaptureMinSide pixels, or whose long side is more than
// kCaptureMaxAspect times the short one, holds no readable line and would make the detector's
// input huge (the detector scales the short side up to its target size).
constexpr int kCaptureMinSide = 8;
constexpr int kCaptureMaxAspect = 100;
bool CaptureAreaTooThin(const RECT& area);

// The screen's pixels in `area`, in one copy out of the grab's bitmap. Nothing when the area is
// empty or a GDI step fails: the failed step is written to `error` when one is given (the
// capture thread rate-limits them), else logged.
std::optional<Frame> GrabScreen(const RECT& area, std::string* error = nullptr);
