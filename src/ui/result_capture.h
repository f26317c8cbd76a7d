#pragma once
// The screen grab of live translation and the cut-out of the region. Physical pixels: the
// process is DPI aware, so the screen's rectangles already are. Frames hold 3 bytes per pixel
// (B, G, R), rows top-down with no gap between rows, as TranslatorSource::image.

#include <windows.h>

#include <string>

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

// Copies the screen's pixels in `area` into `frame` (resized to fit) and sets `frameRect` to
// the area. False when a GDI step fails: the failed step is written to `error` when one is
// given, else logged.
bool GrabScreen(const RECT& area, std::string& frame, RECT& frameRect,
                std::string* error = nullptr);

// Copies the region's pixels out of a frame whose pixels cover frameRect (screen coordinates).
// False ("param is invalid") when the frame is empty or smaller than frameRect says, or the
// region is empty, inverted or not inside frameRect.
bool ClipImage(const std::string& frame, const RECT& frameRect, const RECT& region,
               std::string& out);
