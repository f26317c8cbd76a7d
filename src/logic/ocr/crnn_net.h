#pragma once
// Line recognition: a line image scaled to 32 pixels high, scored per step, decoded greedily.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "net.h"
#include "logic/ocr/ocr_struct.h"

class CrnnNet {
 public:
  CrnnNet() = default;
  ~CrnnNet();
  CrnnNet(const CrnnNet&) = delete;
  CrnnNet& operator=(const CrnnNet&) = delete;

  bool initModelFromPath(const char* modelPath, const char* keysPath, std::vector<unsigned>& key,
                         bool asciiOnlyChoice);
  std::vector<TextLine> getTextLines(const std::vector<cv::Mat>& crops);
  TextLine getTextLine(const cv::Mat& crop);
  // The network input of one line (empty for an empty crop), and its reading; the latter may
  // run on several threads at once.
  ncnn::Mat lineInput(const cv::Mat& crop) const;
  TextLine readLine(const ncnn::Mat& input, int threads) const;
  // scores: steps rows of classes values; class 0 is the blank, class k is key k - 1.
  TextLine decodeScores(const float* scores, int steps, int classes) const;

  // One key per line of the file; LF ends a line, a CR right before it is dropped.
  static bool readKeys(const char* keysPath, std::vector<std::string>& out);

  ncnn::Net net;
  const float meanValue = 0.f;
  const float normValue = 1.0f / 255.0f;
  const int dstHeight = 32;
  bool asciiOnly = false;
  std::vector<std::string> keys;
};
