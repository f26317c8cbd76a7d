#pragma once
// Text-box detection: a segmentation network's probability map turned into rotated boxes.

#include <vector>

#include <opencv2/core.hpp>

#include "net.h"
#include "logic/ocr/ocr_struct.h"

class DbNet {
 public:
  DbNet() = default;
  ~DbNet();
  DbNet(const DbNet&) = delete;
  DbNet& operator=(const DbNet&) = delete;

  // src: the bordered frame, 3 channels of 8 bits.
  std::vector<TextBox> getTextBoxes(const cv::Mat& src, const ScaleParam& s, float minBoxScore,
                                    float pixelThreshold, float expandRatio);
  // 255 where map > pixelThreshold, 0 elsewhere
  static cv::Mat textMask(const cv::Mat& map, float pixelThreshold);
  // map: CV_32FC1 probabilities; mask: CV_8UC1, 255 for text.
  static std::vector<TextBox> extractBoxes(const cv::Mat& map, const cv::Mat& mask,
                                           const ScaleParam& s, float minBoxScore,
                                           float expandRatio);

  ncnn::Net net;
  const float meanValues[3] = {123.675f, 116.28f, 103.53f};
  // 1 / (0.229 * 255), 1 / (0.224 * 255), 1 / (0.225 * 255)
  const float normValues[3] = {0.017124753f, 0.017507004f, 0.017429193f};
};

// Corners of the minimum-area rectangle in the order top-left, top-right, bottom-right,
// bottom-left, with its angle (truncated degrees), short side and perimeter.
std::vector<cv::Point> orderedMinAreaBox(const std::vector<cv::Point>& points, int& angle,
                                         float& shortSide, float& perimeter);

// Mean of map over the pixels inside the contour.
float polygonScore(const cv::Mat& map, const std::vector<cv::Point>& contour);

// The box grown outward by area * expandRatio / perimeter (round joins).
std::vector<cv::Point> expandPolygon(const std::vector<cv::Point>& box, float perimeter,
                                     float expandRatio);
