#pragma once
// The engine state: both networks, the pipeline of one frame and the stored text.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "logic/ocr/crnn_net.h"
#include "logic/ocr/db_net.h"
#include "logic/ocr/ocr_lite_caller.h"
#include "logic/ocr/ocr_params.h"
#include "logic/ocr/ocr_struct.h"

// Milliseconds spent in each stage of the last detect, and the crops' sizes.
struct OcrStageTimes {
  double dbNet = 0.0;
  double crop = 0.0;
  double crnnNet = 0.0;
  double full = 0.0;
  std::vector<cv::Size> cropSizes;
  // the detection inputs, the closer look's second when there was one
  std::vector<cv::Size> detSizes;
};

class OcrLite {
 public:
  bool initModels(const char* detPath, const char* recPath, const char* keysPath,
                  std::vector<unsigned>& key, const char* lang);
  OcrResult detect(unsigned char* pixels, int width, int height, int border, int targetSize,
                   float minBoxScore, float pixelThreshold, float expandRatio);
  OcrResult detectImage(const cv::Mat& src, const ScaleParam& scale, float minBoxScore,
                        float pixelThreshold, float expandRatio);
  // The change decision against the stored text; updates lastChars and lastScore.
  int decideChange(const std::vector<std::string>& frameChars, float frameScore);

  static void printLog(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;

  DbNet dbNet;
  CrnnNet crnnNet;
  std::vector<std::string> lastChars;
  // where each line of the stored text ends, in characters of lastChars
  std::vector<size_t> lastLineEnds;
  float lastScore = 0.f;
  // lines joined with one space: set for the languages written with spaces between words
  bool spacedLines = false;
  OcrStageTimes lastTimes;
};

// Longest side of the detection input for a frame that is not scaled up to the target.
constexpr int64_t kMaxDetectSide = 960;
ScaleParam getScaleParam(const cv::Mat& src, int border, int targetSize);
// The scale of the closer look at s: twice its input, false when that has more than maxPixels.
bool closeUpScale(const ScaleParam& s, const OcrCloseUpParams& p, ScaleParam& closer);
// The largest short side of the boxes in pixels of the detection input of s; 0 without boxes.
float tallestBox(const std::vector<TextBox>& boxes, const ScaleParam& s);
cv::Mat padImage(const cv::Mat& src, int border);
std::vector<TextBox> mergeBoxRows(const std::vector<TextBox>& boxes);
std::vector<cv::Mat> cropTextImages(const cv::Mat& src, const std::vector<TextBox>& boxes);
// height and width of the box's corners, clamped below at 0
void boxExtent(const TextBox& box, int& height, int& width);
// Appends the characters of the lines that pass the filter; returns their average score.
// lineEnds, when given, receives the size of frameChars after each line that passed.
float collectFrameChars(const std::vector<TextBox>& boxes, const std::vector<TextLine>& lines,
                        std::vector<std::string>& frameChars,
                        std::vector<size_t>* lineEnds = nullptr);
// The frame's text: its characters in order, with one space between lines when withSpace.
std::string joinFrameText(const std::vector<std::string>& chars,
                          const std::vector<size_t>& lineEnds, bool withSpace);
int editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b);
