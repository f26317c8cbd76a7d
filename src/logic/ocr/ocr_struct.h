#pragma once
// Records passed between the stages of the OCR pipeline.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// One detected text box, or a merged row of boxes.
struct TextBox {
  // top-left, top-right, bottom-right, bottom-left, in pixels of the bordered frame
  std::vector<cv::Point> boxPoints;
  float score = 0.f;
};

// How the bordered frame maps to the detection input.
struct ScaleParam {
  int srcWidth = 0;
  int srcHeight = 0;
  int dstWidth = 0;
  int dstHeight = 0;
  float ratioWidth = 0.f;
  float ratioHeight = 0.f;
};

// The recognition of one cut-out line: one key string and one probability per character.
struct TextLine {
  std::vector<std::string> chars;
  std::vector<float> charScores;
};
