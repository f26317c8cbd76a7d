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

// Small text in a small frame (page text of about 11 pixels in a region drawn around one or two
// lines) is found patchily or not at all at the target. When the tallest box the detector finds
// is shorter than minTextHeight pixels of its input, or it finds none, it looks again at twice
// the scale, if that input has at most maxPixels. Subtitle text gives boxes of about 40 pixels at
// the target, and a band 800 pixels wide or more has too large a doubled input, so bands keep
// their single look; a small frame costs at most three times a full-width band (960 x 64).
struct OcrCloseUpParams {
  int minTextHeight;
  int maxPixels;
};

constexpr OcrCloseUpParams kCloseUpParams = {32, 3 * 960 * 64};
