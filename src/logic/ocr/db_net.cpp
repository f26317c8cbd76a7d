/*
 * Finds text regions in a frame and returns them as boxes in source-image coordinates. The frame
 * is resized and normalized, the network yields a probability map of the same size, and
 * thresholding that map gives the mask whose contours become candidates. Each candidate is fitted
 * with a rectangle, filtered by angle, size and score, grown, fitted again and scaled back.
 * Inference failures give an empty list, the same as a frame without text.
 */
#include "logic/ocr/db_net.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "clipper.hpp"

DbNet::~DbNet() { net.clear(); }

std::vector<TextBox> DbNet::getTextBoxes(const cv::Mat& src, const ScaleParam& s,
                                         float minBoxScore, float pixelThreshold,
                                         float expandRatio) {
  std::printf("start resize cvmat\n");
  cv::Mat resized;
  cv::resize(src, resized, cv::Size(s.dstWidth, s.dstHeight), 0, 0, cv::INTER_LINEAR);

  std::printf("start trans to ncnn mat\n");
  // PIXEL_RGB keeps the stored byte order: the frame's B, G, R become channels 0, 1, 2.
  ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, ncnn::Mat::PIXEL_RGB, resized.cols,
                                           resized.rows);
  input.substract_mean_normalize(meanValues, normValues);

  std::printf("start dbnet infer\n");
  std::vector<TextBox> boxes;
  if (net.output_indexes().empty()) return boxes;
  ncnn::Extractor extractor = net.create_extractor();
  ncnn::Mat out;
  // The detection networks take their input as blob 0.
  if (extractor.input(0, input) != 0 ||
      extractor.extract(net.output_indexes()[0], out) != 0) {
    return boxes;
  }
  // A failed or short output counts as a map without text.
  const size_t area = static_cast<size_t>(s.dstWidth) * static_cast<size_t>(s.dstHeight);
  // The copy below takes area floats from the output, so a smaller output must be turned away
  // first.
  if (out.empty() || static_cast<size_t>(out.w) * out.h * out.d < area) return boxes;

  cv::Mat map(s.dstHeight, s.dstWidth, CV_32FC1);
  std::memcpy(map.data, out.channel(0).data, area * sizeof(float));
  return extractBoxes(map, textMask(map, pixelThreshold), s, minBoxScore, expandRatio);
}

cv::Mat DbNet::textMask(const cv::Mat& map, float pixelThreshold) {
  // strictly greater: a pixel at the threshold is background
  cv::Mat mask = map > pixelThreshold;
  return mask;
}

std::vector<TextBox> DbNet::extractBoxes(const cv::Mat& map, const cv::Mat& mask,
                                         const ScaleParam& s, float minBoxScore,
                                         float expandRatio) {
  std::vector<std::vector<cv::Point>> contours;
  // RETR_LIST returns the outlines of holes as well as outer borders, without nesting, so both
  // kinds go through the filters below.
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

  std::vector<TextBox> boxes;
  for (const auto& contour : contours) {
    int angle = 0;
    float shortSide = 0.f;
    float perimeter = 0.f;
    std::vector<cv::Point> box = orderedMinAreaBox(contour, angle, shortSide, perimeter);
    // Keeps roughly horizontal or vertical boxes. The angle is already truncated, so 15.9 counts
    // as 15 and passes, while 74.5 counts as 74 and is dropped.
    if (!(std::abs(angle) <= 15 || std::abs(angle - 90) <= 15)) continue;
    if (shortSide < 3) continue;
    // Scores the contour itself, not its rectangle, so background in the rectangle's corners does
    // not lower the mean.
    float score = polygonScore(map, contour);
    if (score < minBoxScore) continue;

    std::vector<cv::Point> grown = expandPolygon(box, perimeter, expandRatio);
    if (grown.empty()) continue;
    int grownAngle = 0;
    float grownShort = 0.f;
    float grownPerimeter = 0.f;
    // The grown outline has rounded corners, so a second fit brings it back to four points. The
    // size limit now applies to the grown box; the angle is not tested again.
    std::vector<cv::Point> final =
        orderedMinAreaBox(grown, grownAngle, grownShort, grownPerimeter);
    if (grownShort < 5) continue;

    TextBox textBox;
    textBox.score = score;
    for (const cv::Point& p : final) {
      // Dividing by the ratio goes from map to source pixels: with a ratio of 0.5, x = 40 becomes
      // 80.
      int x = static_cast<int>(static_cast<float>(p.x) / s.ratioWidth);
      int y = static_cast<int>(static_cast<float>(p.y) / s.ratioHeight);
      // One past the last pixel is allowed here; the crop clamps it later.
      x = std::min(std::max(x, 0), s.srcWidth);
      y = std::min(std::max(y, 0), s.srcHeight);
      textBox.boxPoints.emplace_back(x, y);
    }
    boxes.push_back(std::move(textBox));
  }
  // The boxes come out in reversed contour order; nothing here sorts them by position.
  std::reverse(boxes.begin(), boxes.end());
  return boxes;
}

// Sorts the corners by x, so the first two are the left pair and the last two the right pair, then
// splits each pair by y. Corners (0,10), (2,0), (50,20), (52,10) give top-left (2,0), top-right
// (52,10), bottom-right (50,20) and bottom-left (0,10). The sides are measured on the unrounded
// rectangle, not on the truncated corners.
std::vector<cv::Point> orderedMinAreaBox(const std::vector<cv::Point>& points, int& angle,
                                         float& shortSide, float& perimeter) {
  cv::RotatedRect rect = cv::minAreaRect(points);
  angle = static_cast<int>(rect.angle);
  cv::Point2f corners[4];
  rect.points(corners);
  std::vector<cv::Point> pts;
  for (const cv::Point2f& c : corners) {
    pts.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
  }
  std::stable_sort(pts.begin(), pts.end(),
                   [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; });
  // Within each pair the smaller y is on top; on equal y the pair's second corner is on top.
  cv::Point tl = pts[0].y < pts[1].y ? pts[0] : pts[1];
  cv::Point bl = pts[0].y < pts[1].y ? pts[1] : pts[0];
  cv::Point tr = pts[2].y < pts[3].y ? pts[2] : pts[3];
  cv::Point br = pts[2].y < pts[3].y ? pts[3] : pts[2];
  shortSide = rect.size.width <= rect.size.height ? rect.size.width : rect.size.height;
  perimeter = 2.f * (rect.size.width + rect.size.height);
  return {tl, tr, br, bl};
}

float polygonScore(const cv::Mat& map, const std::vector<cv::Point>& contour) {
  if (contour.empty() || map.empty()) return 0.f;
  int xmin = contour[0].x, xmax = contour[0].x, ymin = contour[0].y, ymax = contour[0].y;
  for (const cv::Point& p : contour) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  // Clamping keeps the rectangle cut from the map inside its bounds, which OpenCV requires.
  auto clampTo = [](int v, int hi) { return std::min(std::max(v, 0), hi); };
  xmin = clampTo(xmin, map.cols - 1);
  xmax = clampTo(xmax, map.cols - 1);
  ymin = clampTo(ymin, map.rows - 1);
  ymax = clampTo(ymax, map.rows - 1);

  // Both bounds are inclusive, hence the + 1: x from 4 to 9 spans 6 columns.
  cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8UC1);
  std::vector<cv::Point> shifted;
  shifted.reserve(contour.size());
  for (const cv::Point& p : contour) shifted.emplace_back(p.x - xmin, p.y - ymin);
  std::vector<std::vector<cv::Point>> polys{shifted};
  cv::fillPoly(mask, polys, cv::Scalar(1), 1, 0);
  cv::Mat region = map(cv::Rect(xmin, ymin, xmax - xmin + 1, ymax - ymin + 1));
  return static_cast<float>(cv::mean(region, mask)[0]);
}

std::vector<cv::Point> expandPolygon(const std::vector<cv::Point>& box, float perimeter,
                                     float expandRatio) {
  // A degenerate rectangle has no perimeter to divide by; the empty result makes the caller skip
  // it.
  if (!(perimeter > 0.f)) return {};
  ClipperLib::Path path;
  for (const cv::Point& p : box) path.emplace_back(p.x, p.y);
  // The area is signed. The corner order of orderedMinAreaBox makes it positive, and the reverse
  // order would shrink the box. A 100x20 box with ratio 2.2 grows by 2000 * 2.2 / 240, about 18.3
  // pixels.
  double distance = ClipperLib::Area(path) * expandRatio / perimeter;

  ClipperLib::ClipperOffset offset(2.0, 0.25);
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  offset.Execute(grown, distance);

  std::vector<cv::Point> points;
  // Points of several result polygons are merged into one list, which suits the caller because it
  // fits a single rectangle around them.
  for (const auto& poly : grown) {
    for (const auto& p : poly) {
      points.emplace_back(static_cast<int>(p.X), static_cast<int>(p.Y));
    }
  }
  return points;
}
