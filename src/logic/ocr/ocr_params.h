#pragma once
// The arguments every captured frame is recognised with.

struct OcrDetectParams {
  int border;
  int targetSize;  // the frame is scaled so that its shorter side is this many pixels
  float minBoxScore;
  float pixelThreshold;
  float expandRatio;
};

constexpr OcrDetectParams kFrameDetectParams = {0, 64, 0.6f, 0.4f, 2.2f};
