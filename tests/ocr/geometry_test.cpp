// Scale parameters, box extraction, row merge, crops, box extent and the line filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "logic/ocr/db_net.h"
#include "logic/ocr/ocr_lite.h"

namespace {

TextBox Box(std::vector<cv::Point> pts, float score = 0.9f) {
  TextBox b;
  b.boxPoints = std::move(pts);
  b.score = score;
  return b;
}

TextBox Rect(int x0, int y0, int x1, int y1, float score = 0.9f) {
  return Box({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, score);
}

ScaleParam Identity(int w, int h) { return {w, h, w, h, 1.f, 1.f}; }

// A probability map with a filled rotated rectangle of the given value.
cv::Mat MapWith(cv::Size size, cv::RotatedRect r, float value, cv::Mat map = cv::Mat()) {
  if (map.empty()) map = cv::Mat::zeros(size, CV_32FC1);
  cv::Point2f c[4];
  r.points(c);
  std::vector<cv::Point> poly;
  for (const auto& p : c) poly.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::fillConvexPoly(map, poly, cv::Scalar(value));
  return map;
}

std::vector<TextBox> Extract(const cv::Mat& map, float minBoxScore = 0.6f,
                             float expandRatio = 2.2f, ScaleParam s = {}) {
  if (s.srcWidth == 0) s = Identity(map.cols, map.rows);
  return DbNet::extractBoxes(map, DbNet::textMask(map, 0.4f), s, minBoxScore, expandRatio);
}

TEST(ScaleParam, Table) {
  struct Case {
    int w, h, border, target;
    int dw, dh;
  };
  const std::vector<Case> cases = {
      {800, 60, 0, 64, 832, 64},   {60, 800, 0, 64, 64, 832},   {800, 60, 5, 64, 832, 64},
      {1000, 20, 0, 64, 3200, 64}, {40, 40, 0, 64, 64, 64},     {33, 1000, 0, 64, 64, 1920},
      {800, 41, 0, 64, 1248, 64},
      // a target below the frame's shorter side: the frame keeps its own pixels
      {800, 60, 0, 10, 800, 32},   {800, 60, 0, 31, 800, 32},
      // shorter sides for which 64 / h * h falls just below 64 in single precision
      {800, 61, 0, 64, 832, 64},   {1366, 83, 0, 64, 1024, 64},
      // with a border: 1032 x 148 bordered, at its own size but for the snap
      {1000, 116, 16, 64, 960, 128},
      // Larger frames keep their own pixels up to a longer side of 960: the target alone
      // brought 1000 x 480 to 128 x 64, its text a fifth as high.
      {300, 128, 0, 64, 288, 128}, {640, 480, 0, 64, 640, 480},  {960, 720, 0, 64, 960, 704},
      {1000, 480, 0, 64, 960, 448}, {1600, 720, 0, 64, 960, 416}, {1920, 1011, 0, 64, 960, 480},
      {1200, 120, 0, 64, 960, 96},  {100, 100, 0, 64, 96, 96},    {1000, 110, 0, 64, 960, 96},
      {1280, 94, 0, 64, 960, 64},   {82, 1000, 0, 64, 64, 960},
      {480, 1000, 0, 64, 448, 960}, {1600, 120, 0, 64, 960, 64},  {1600, 60, 0, 64, 1696, 64},
      // where both rules give the same ratio, and just either side of it
      {1500, 100, 0, 64, 960, 64}, {1500, 99, 0, 64, 960, 64},    {1500, 101, 0, 64, 960, 64},
      {64, 64, 0, 64, 64, 64},     {65, 65, 0, 64, 64, 64},       {200, 63, 0, 64, 192, 64},
      {200, 65, 0, 64, 192, 64},
      // a border counts as part of the frame: 1032 x 512 bordered
      {1000, 480, 16, 64, 960, 448},
  };
  for (const Case& c : cases) {
    cv::Mat src(c.h + 2 * c.border, c.w + 2 * c.border, CV_8UC3);
    ScaleParam s = getScaleParam(src, c.border, c.target);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " border " << c.border);
    EXPECT_EQ(s.srcWidth, src.cols);
    EXPECT_EQ(s.srcHeight, src.rows);
    EXPECT_EQ(s.dstWidth, c.dw);
    EXPECT_EQ(s.dstHeight, c.dh);
    EXPECT_FLOAT_EQ(s.ratioWidth, static_cast<float>(c.dw) / src.cols);
    EXPECT_FLOAT_EQ(s.ratioHeight, static_cast<float>(c.dh) / src.rows);
  }
  cv::Mat frame(60, 800, CV_8UC3);
  ScaleParam s = getScaleParam(frame, 0, 64);
  EXPECT_FLOAT_EQ(s.ratioWidth, 1.04f);
  EXPECT_FLOAT_EQ(s.ratioHeight, 1.0666667f);
}

TEST(CloseUpScale, TwiceTheInputWithinTheLimit) {
  struct Case {
    int w, h;     // the frame
    bool closer;  // whether the doubled input is within the limit
    int dw, dh;   // the closer look's input
  };
  const int limit = kCloseUpParams.maxPixels;
  const std::vector<Case> cases = {
      // page text regions: one line of 11 pixels, two lines, a long single line
      {201, 21, true, 1216, 128}, {236, 45, true, 640, 128}, {275, 26, true, 1344, 128},
      // subtitle bands: their doubled inputs are over the limit
      {800, 60, false, 0, 0}, {960, 72, false, 0, 0}, {1280, 140, false, 0, 0},
      // the widest doubled band input within the limit (1408 x 128) and the next one
      {704, 64, true, 1408, 128}, {736, 64, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const ScaleParam s = getScaleParam(cv::Mat(c.h, c.w, CV_8UC3), 0, 64);
    ScaleParam closer;
    ASSERT_EQ(closeUpScale(s, kCloseUpParams, closer), c.closer);
    if (!c.closer) continue;
    EXPECT_LE(closer.dstWidth * closer.dstHeight, limit);
    EXPECT_EQ(closer.srcWidth, c.w);
    EXPECT_EQ(closer.srcHeight, c.h);
    EXPECT_EQ(closer.dstWidth, c.dw);
    EXPECT_EQ(closer.dstHeight, c.dh);
    EXPECT_FLOAT_EQ(closer.ratioWidth, 2.f * s.ratioWidth);
    EXPECT_FLOAT_EQ(closer.ratioHeight, 2.f * s.ratioHeight);
  }
}

TEST(TallestBox, ShortSideInPixelsOfTheDetectionInput) {
  const ScaleParam s = {200, 20, 600, 64, 3.f, 3.2f};
  EXPECT_EQ(tallestBox({}, s), 0.f);
  // 10 rows of the frame are 32 of the input; the widest box is not the tallest
  EXPECT_FLOAT_EQ(tallestBox({Rect(0, 0, 150, 6), Rect(10, 8, 60, 17)}, s), 32.f);
  // a box taller than wide counts its width: 8 columns, 24 pixels of the input
  EXPECT_FLOAT_EQ(tallestBox({Rect(0, 0, 7, 19)}, s), 24.f);
}

TEST(PadImage, WhiteBorderAroundTheFrame) {
  cv::Mat src(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat padded = padImage(src, 2);
  ASSERT_EQ(padded.cols, 8);
  ASSERT_EQ(padded.rows, 7);
  EXPECT_EQ(padded.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(padded.at<cv::Vec3b>(6, 7), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(padded.at<cv::Vec3b>(2, 2), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(padded.at<cv::Vec3b>(4, 5), cv::Vec3b(10, 20, 30));
  // A region of a larger image is bordered with white, not with its neighbours.
  cv::Mat big(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat roi = padImage(big(cv::Rect(3, 3, 2, 2)), 1);
  EXPECT_EQ(roi.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(padImage(src, 0).data, src.data);
}

TEST(OrderedMinAreaBox, CornersOfAnAxisAlignedRectangle) {
  std::vector<cv::Point> pts = {{10, 20}, {50, 20}, {50, 30}, {10, 30}, {30, 25}};
  int angle = -1;
  float shortSide = 0.f, perimeter = 0.f;
  std::vector<cv::Point> box = orderedMinAreaBox(pts, angle, shortSide, perimeter);
  EXPECT_EQ(box, (std::vector<cv::Point>{{10, 20}, {50, 20}, {50, 30}, {10, 30}}));
  EXPECT_TRUE(angle == 0 || angle == 90) << angle;
  EXPECT_FLOAT_EQ(shortSide, 10.f);
  EXPECT_FLOAT_EQ(perimeter, 100.f);
}

TEST(OrderedMinAreaBox, CornersOfTiltedRectangles) {
  for (float a : {5.f, 10.f, -10.f, 30.f, 80.f}) {
    cv::Point2f c[4];
    cv::RotatedRect({100, 100}, {80, 20}, a).points(c);
    std::vector<cv::Point> pts;
    for (const auto& p : c) pts.emplace_back(cvRound(p.x), cvRound(p.y));
    int angle = 0;
    float shortSide = 0.f, perimeter = 0.f;
    std::vector<cv::Point> box = orderedMinAreaBox(pts, angle, shortSide, perimeter);
    ASSERT_EQ(box.size(), 4u);
    SCOPED_TRACE(testing::Message() << "angle " << a);
    // left pair = the two smallest x; top of each pair = the smaller y
    std::vector<int> xs = {box[0].x, box[1].x, box[2].x, box[3].x};
    std::sort(xs.begin(), xs.end());
    EXPECT_LE(std::max(box[0].x, box[3].x), xs[1]);
    EXPECT_GE(std::min(box[1].x, box[2].x), xs[2]);
    EXPECT_LT(box[0].y, box[3].y);
    EXPECT_LT(box[1].y, box[2].y);
    EXPECT_NEAR(shortSide, 20.f, 1.f);
    EXPECT_NEAR(perimeter, 200.f, 3.f);
  }
  // A diamond: the left pair is (0, 10) and a corner at x 10; the one with the smaller y is top.
  std::vector<cv::Point> diamond = {{0, 10}, {10, 0}, {20, 10}, {10, 20}};
  int angle = 0;
  float shortSide = 0.f, perimeter = 0.f;
  std::vector<cv::Point> box = orderedMinAreaBox(diamond, angle, shortSide, perimeter);
  EXPECT_EQ(std::abs(angle), 45);
  EXPECT_NEAR(shortSide, 14.142f, 1e-2);
  EXPECT_EQ(box[3].x, 0);
  EXPECT_LT(box[0].y, box[3].y);
}

TEST(ExtractBoxes, AngleLimits) {
  struct Case {
    float angle;
    size_t boxes;
  };
  // Within 15 degrees of horizontal or vertical after truncation pass; 20 degrees is dropped.
  const std::vector<Case> cases = {{0.f, 1},  {10.f, 1}, {-10.f, 1}, {14.f, 1}, {20.f, 0},
                                   {-20.f, 0}, {45.f, 0}, {70.f, 0},  {80.f, 1}, {90.f, 1}};
  for (const Case& c : cases) {
    cv::Mat map = MapWith({200, 200}, cv::RotatedRect({100, 100}, {120, 16}, c.angle), 0.9f);
    EXPECT_EQ(Extract(map).size(), c.boxes) << "angle " << c.angle;
  }
}

TEST(ExtractBoxes, ThicknessLimits) {
  // Rows 10-12: contour rows 2 apart, a rectangle 2 thick: dropped.
  cv::Mat thin = cv::Mat::zeros(40, 100, CV_32FC1);
  thin(cv::Rect(10, 10, 60, 3)).setTo(0.9f);
  EXPECT_TRUE(Extract(thin).empty());
  // Rows 10-13: 3 thick: kept.
  cv::Mat three = cv::Mat::zeros(40, 100, CV_32FC1);
  three(cv::Rect(10, 10, 60, 4)).setTo(0.9f);
  EXPECT_EQ(Extract(three).size(), 1u);
  // Grown rectangle below 5 pixels thick: dropped when the box hardly grows.
  EXPECT_TRUE(Extract(three, 0.6f, 0.1f).empty());
  EXPECT_EQ(Extract(three, 0.6f, 2.2f).size(), 1u);
}

TEST(ExtractBoxes, ScoreEqualToTheMinimumPasses) {
  cv::Mat map = cv::Mat::zeros(60, 200, CV_32FC1);
  map(cv::Rect(20, 20, 120, 16)).setTo(0.5f);
  EXPECT_EQ(Extract(map, 0.5f).size(), 1u);
  EXPECT_TRUE(Extract(map, std::nextafter(0.5f, 1.f)).empty());
  std::vector<TextBox> boxes = Extract(map, 0.5f);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.5f);
}

TEST(TextMask, PixelAtTheThresholdIsNotText) {
  cv::Mat map = (cv::Mat_<float>(1, 4) << 0.4f, std::nextafter(0.4f, 1.f), 0.39f, 1.f);
  cv::Mat mask = DbNet::textMask(map, 0.4f);
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(mask.at<unsigned char>(0, 0), 0);
  EXPECT_EQ(mask.at<unsigned char>(0, 1), 255);
  EXPECT_EQ(mask.at<unsigned char>(0, 2), 0);
  EXPECT_EQ(mask.at<unsigned char>(0, 3), 255);
}

TEST(ExtractBoxes, GrownBoxMappedBackAndClamped) {
  // 800 x 60 frame: ratios 1.04 and 1.0666667
  const ScaleParam s{800, 60, 832, 64, 832.f / 800.f, 64.f / 60.f};
  // distance = 300 * 20 * 2.2 / 640 = ~20.6: grown to about 341 x 61 map pixels
  const double d = 300.0 * 20 * 2.2 / 640;
  struct Case {
    cv::Rect text;
    int left, right, top, bottom;  // -1: not checked
  };
  const std::vector<Case> cases = {
      // inside: every corner divided by the ratios
      {{100, 22, 300, 20}, int((100 - d) / 1.04), int((399 + d) / 1.04),
       int((22 - d) / (64.0 / 60)), int((41 + d) / (64.0 / 60))},
      // grew above the map: negative becomes 0
      {{100, 2, 300, 20}, -1, -1, 0, -1},
      // grew below: the frame height itself, one past the last row
      {{100, 42, 300, 20}, -1, -1, -1, 60},
      // touching the right edge: exactly the frame width
      {{700, 22, 132, 20}, -1, 800, -1, -1},
  };
  for (const Case& c : cases) {
    cv::Mat map = cv::Mat::zeros(64, 832, CV_32FC1);
    map(c.text).setTo(0.9f);
    std::vector<TextBox> boxes = Extract(map, 0.6f, 2.2f, s);
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    const auto& p = boxes[0].boxPoints;
    SCOPED_TRACE(testing::Message() << c.text);
    EXPECT_EQ(p[0].y, p[1].y);
    EXPECT_EQ(p[2].y, p[3].y);
    EXPECT_EQ(p[0].x, p[3].x);
    EXPECT_EQ(p[1].x, p[2].x);
    if (c.left >= 0) EXPECT_NEAR(p[0].x, c.left, 1);
    if (c.right >= 0) EXPECT_NEAR(p[1].x, c.right, 1);
    if (c.top >= 0) EXPECT_NEAR(p[0].y, c.top, 1);
    if (c.bottom >= 0) EXPECT_NEAR(p[2].y, c.bottom, 1);
    if (c.top == 0) EXPECT_EQ(p[0].y, 0);
    if (c.bottom == 60) EXPECT_EQ(p[2].y, 60);
    if (c.right == 800) EXPECT_EQ(p[1].x, 800);
  }
}

TEST(ExtractBoxes, ListIsTheReverseOfTheContourOrder) {
  cv::Mat map = cv::Mat::zeros(120, 300, CV_32FC1);
  map(cv::Rect(10, 10, 100, 16)).setTo(0.9f);
  map(cv::Rect(150, 50, 100, 16)).setTo(0.8f);
  map(cv::Rect(30, 90, 100, 16)).setTo(0.7f);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(DbNet::textMask(map, 0.4f), contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  ASSERT_EQ(contours.size(), 3u);
  std::vector<TextBox> boxes = Extract(map);
  ASSERT_EQ(boxes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const float expected = polygonScore(map, contours[2 - i]);
    EXPECT_FLOAT_EQ(boxes[i].score, expected) << "box " << i;
  }
  EXPECT_FLOAT_EQ(boxes[0].score + boxes[1].score + boxes[2].score, 0.9f + 0.8f + 0.7f);
}

TEST(PolygonScore, MeanInsideTheContourOnly) {
  cv::Mat map(40, 40, CV_32FC1, cv::Scalar(0.1f));
  map(cv::Rect(10, 10, 10, 10)).setTo(0.9f);
  std::vector<cv::Point> square = {{10, 10}, {19, 10}, {19, 19}, {10, 19}};
  EXPECT_NEAR(polygonScore(map, square), 0.9f, 1e-6);
  // Half over 0.9 and half over 0.1 (rows 10-19 vs 20-29, same width).
  std::vector<cv::Point> tall = {{10, 10}, {19, 10}, {19, 29}, {10, 29}};
  EXPECT_NEAR(polygonScore(map, tall), 0.5f, 1e-6);
  // Partly outside the map: only the clamped part counts.
  std::vector<cv::Point> outside = {{-5, -5}, {19, -5}, {19, 19}, {-5, 19}};
  const float s = polygonScore(map, outside);
  EXPECT_NEAR(s, (100 * 0.9f + 300 * 0.1f) / 400.f, 1e-5);
}

TEST(ExpandPolygon, GrowsByAreaTimesRatioOverPerimeter) {
  std::vector<cv::Point> box = {{0, 0}, {100, 0}, {100, 20}, {0, 20}};
  std::vector<cv::Point> grown = expandPolygon(box, 240.f, 2.2f);
  ASSERT_FALSE(grown.empty());
  int angle = 0;
  float shortSide = 0.f, perimeter = 0.f;
  std::vector<cv::Point> g = orderedMinAreaBox(grown, angle, shortSide, perimeter);
  const double d = 2000.0 * 2.2 / 240.0;
  EXPECT_NEAR(g[0].x, -d, 1.5);
  EXPECT_NEAR(g[0].y, -d, 1.5);
  EXPECT_NEAR(g[2].x, 100 + d, 1.5);
  EXPECT_NEAR(g[2].y, 20 + d, 1.5);
  EXPECT_NEAR(shortSide, 20 + 2 * d, 1.5);
  // Round joins: points on the corner arcs, not only the four miter corners.
  EXPECT_GT(grown.size(), 8u);
  // Counter-clockwise corners have a negative area: the box shrinks instead.
  std::vector<cv::Point> ccw = {{0, 0}, {0, 20}, {100, 20}, {100, 0}};
  std::vector<cv::Point> shrunk = expandPolygon(ccw, 240.f, 0.5f);
  ASSERT_FALSE(shrunk.empty());
  for (const cv::Point& p : shrunk) {
    EXPECT_GT(p.y, 0);
    EXPECT_LT(p.y, 20);
  }
}

TEST(MergeBoxRows, Cases) {
  struct Case {
    const char* name;
    std::vector<TextBox> in;
    std::vector<TextBox> out;
  };
  const std::vector<Case> cases = {
      {"same_row_joins",
       {Rect(10, 10, 50, 30, 0.8f), Rect(60, 12, 100, 32, 0.6f)},
       {Rect(10, 10, 100, 32, 0.7f)}},
      {"two_rows_stay",
       {Rect(10, 10, 50, 30, 0.8f), Rect(10, 40, 50, 60, 0.6f)},
       {Rect(10, 10, 50, 30, 0.8f), Rect(10, 40, 50, 60, 0.6f)}},
      // rows 10-29 and 20-39 overlap by 10 rows, half of the smaller height: one row
      {"half_height_overlap_joins",
       {Rect(0, 10, 10, 29, 0.8f), Rect(20, 20, 30, 39, 0.6f)},
       {Rect(0, 10, 30, 39, 0.7f)}},
      {"just_under_half_height_overlap_stays",
       {Rect(0, 10, 10, 29, 0.8f), Rect(20, 21, 30, 40, 0.6f)},
       {Rect(0, 10, 10, 29, 0.8f), Rect(20, 21, 30, 40, 0.6f)}},
      {"just_under_half_height_joins",
       {Rect(0, 10, 10, 29, 0.8f), Rect(20, 19, 30, 38, 0.6f)},
       {Rect(0, 10, 30, 38, 0.7f)}},
      // The row's extent grows with each box: the box at rows 19-38 joins by the rows 1-29
      // that the two before it made. Scores average in left-to-right order.
      {"running_extent",
       {Rect(0, 10, 10, 29, 0.8f), Rect(20, 19, 30, 38, 0.4f), Rect(40, 1, 50, 20, 0.2f)},
       {Rect(0, 1, 50, 38, 0.4f)}},
      // Boxes in the detector's order. Each of these came out of order, or as two rows,
      // when only neighbours in that order were compared against the first box's centre.
      // A right word reaching higher (Thai marks, a capital) came before the word left of it.
      {"higher_right_word",
       {Rect(110, 5, 200, 50, 0.6f), Rect(10, 30, 100, 50, 0.8f)},
       {Rect(10, 5, 200, 50, 0.7f)}},
      // A small word left of a large one stayed a row of its own, emitted after it.
      {"small_word_beside_a_large_one",
       {Rect(50, 0, 150, 60, 0.6f), Rect(0, 38, 40, 52, 0.8f)},
       {Rect(0, 0, 150, 60, 0.7f)}},
      // Two lines 2 rows apart, the lower one listed first: two rows, top first.
      {"two_lines_close_together",
       {Rect(110, 33, 200, 53, 0.9f), Rect(10, 34, 100, 54, 0.7f), Rect(110, 12, 200, 31, 0.6f),
        Rect(10, 10, 100, 30, 0.8f)},
       {Rect(10, 10, 200, 31, 0.7f), Rect(10, 33, 200, 54, 0.8f)}},
      // A line rising to the right in four boxes, the highest listed first, and a line below.
      {"tilted_line",
       {Rect(0, 70, 215, 90, 0.5f), Rect(165, 19, 215, 39, 0.8f), Rect(110, 26, 160, 46, 0.8f),
        Rect(55, 33, 105, 53, 0.8f), Rect(0, 40, 50, 60, 0.8f)},
       {Rect(0, 19, 215, 60, 0.8f), Rect(0, 70, 215, 90, 0.5f)}},
      {"negative_corners_become_0",
       {Rect(-5, -3, 50, 30, 0.8f), Rect(40, 0, 80, 28, 0.6f)},
       {Rect(0, 0, 80, 30, 0.7f)}},
      {"single_box_becomes_axis_aligned",
       {Box({{12, 10}, {50, 14}, {49, 30}, {11, 26}}, 0.9f)},
       {Rect(11, 10, 50, 30, 0.9f)}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<TextBox> got = mergeBoxRows(c.in);
    EXPECT_EQ(got.size(), c.out.size()) << c.name;
    for (size_t i = 0; i < std::min(got.size(), c.out.size()); ++i) {
      EXPECT_EQ(got[i].boxPoints, c.out[i].boxPoints) << c.name << " box " << i;
      EXPECT_FLOAT_EQ(got[i].score, c.out[i].score) << c.name << " box " << i;
    }
  }
}

cv::Mat Numbered(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, (x + y) % 256);
  }
  return img;
}

TEST(CropTextImages, RegionsClampedCopiedAndTurned) {
  cv::Mat frame = Numbered(200, 100);
  std::vector<TextBox> boxes = {
      Rect(10, 20, 59, 39),        // 50 x 20 inside
      Rect(-10, -10, 300, 200),    // beyond every edge: the whole frame
      Rect(100, 10, 119, 39),      // 20 x 30: exactly 1.5 times as high, turned
      Rect(150, 10, 169, 38),      // 20 x 29: kept upright
  };
  std::vector<cv::Mat> crops = cropTextImages(frame, boxes);
  ASSERT_EQ(crops.size(), 4u);
  EXPECT_EQ(crops[0].size(), cv::Size(50, 20));
  EXPECT_EQ(crops[0].at<cv::Vec3b>(0, 0), frame.at<cv::Vec3b>(20, 10));
  crops[0].setTo(cv::Scalar(1, 2, 3));
  EXPECT_EQ(frame.at<cv::Vec3b>(20, 10), cv::Vec3b(10, 20, 30));  // a deep copy
  EXPECT_EQ(crops[1].size(), frame.size());
  // Turned 90 degrees counter-clockwise: 30 columns, 20 rows; the original top-right corner
  // comes to the top-left, the bottom-left to the bottom-right.
  EXPECT_EQ(crops[2].size(), cv::Size(30, 20));
  EXPECT_EQ(crops[2].at<cv::Vec3b>(0, 0), frame.at<cv::Vec3b>(10, 119));
  EXPECT_EQ(crops[2].at<cv::Vec3b>(19, 29), frame.at<cv::Vec3b>(39, 100));
  EXPECT_EQ(crops[3].size(), cv::Size(20, 29));
}

TEST(BoxExtent, ClampedBelowOnly) {
  struct Case {
    TextBox box;
    int h, w;
  };
  const std::vector<Case> cases = {
      {Rect(10, 20, 59, 39), 20, 50},
      {Rect(-10, -5, 9, 4), 5, 10},
      {Rect(0, 0, 5000, 3000), 3001, 5001},
      {Box({{3, 1}, {9, 2}, {8, 7}, {2, 6}}), 7, 8},
  };
  for (const Case& c : cases) {
    int h = 0, w = 0;
    boxExtent(c.box, h, w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(w, c.w);
  }
}

TEST(LineFilter, ShapeAndEmptyLinesAndScoreWeights) {
  const std::vector<TextBox> boxes = {
      Rect(0, 0, 19, 29),   // 20 x 30: width * 1.5 == height, kept
      Rect(0, 0, 19, 30),   // 20 x 31: dropped
      Rect(0, 0, 99, 19),   // no characters: dropped
      Rect(0, 0, 99, 19),
  };
  const std::vector<TextLine> lines = {
      {{"a", "b"}, {0.5f, 0.7f}},
      {{"x"}, {0.99f}},
      {{}, {0.3f, 0.3f}},
      {{"c"}, {0.9f}},
  };
  std::vector<std::string> chars;
  std::vector<size_t> lineEnds;
  const float average = collectFrameChars(boxes, lines, chars, &lineEnds);
  EXPECT_EQ(chars, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(lineEnds, (std::vector<size_t>{2, 3}));
  // Each character adds its whole line: 2 * (0.5 + 0.7) + 0.9 over 2 * 2 + 1 entries.
  EXPECT_FLOAT_EQ(average, (2 * (0.5f + 0.7f) + 0.9f) / 5.f);

  chars.clear();
  EXPECT_TRUE(std::isnan(collectFrameChars({}, {}, chars)));
  EXPECT_TRUE(chars.empty());
}

TEST(FrameText, LinesJoinedWithOneSpaceOnlyWhereWordsAreSpaced) {
  using Chars = std::vector<std::string>;
  using Ends = std::vector<size_t>;
  struct Case {
    Chars chars;
    Ends lineEnds;
    const char* spaced;
    const char* joined;
  };
  const std::vector<Case> cases = {
      {{"y", "o", "u", "n", "o", "t"}, {3, 6}, "you not", "younot"},
      {{"a", "b", "c"}, {1, 2, 3}, "a b c", "abc"},
      {{"o", "n", "e"}, {3}, "one", "one"},
      {{}, {}, "", ""},
      // a line that already ends or starts with a space gets no second one
      {{"a", " ", "b"}, {2, 3}, "a b", "a b"},
      {{"a", " ", "b"}, {1, 3}, "a b", "a b"},
      // multi-byte characters are whole entries
      {{"걱", "정", "다"}, {2, 3}, "걱정 다", "걱정다"},
      // an empty key as the first character: nothing to separate from yet
      {{"", "x"}, {1, 2}, "x", "x"},
      // without line ends the characters run together
      {{"a", "b"}, {}, "ab", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinFrameText(c.chars, c.lineEnds, true), c.spaced) << c.spaced;
    EXPECT_EQ(joinFrameText(c.chars, c.lineEnds, false), c.joined) << c.joined;
  }
}

}  // namespace
