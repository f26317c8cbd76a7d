/*
 * Turns a frame into text and decides whether that text is new. A frame is padded with white,
 * scaled for the detector, searched for boxes, merged into rows, cropped, recognised line by line
 * and compared with the characters kept from earlier frames. Boxes, crops and lines stay parallel
 * by index from the merge onwards, and all box coordinates refer to the padded image. The models
 * must be loaded before the first detection. The stored characters, line ends and score carry over
 * between calls, so the result depends on the order of the frames.
 */
#include "logic/ocr/ocr_lite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>

#include <opencv2/imgproc.hpp>

#include "logic/languages.h"
#include "logic/ocr/my_encrypted_data_reader.h"

namespace {

constexpr size_t kLogBufferSize = 8192;

double NowMs() {
  return static_cast<double>(cv::getTickCount()) * 1000.0 / cv::getTickFrequency();
}

// Extremes are inclusive pixel positions, so an extent is max - min + 1.
struct Bounds {
  float minX, maxX, minY, maxY;
};

// Negative coordinates are raised to 0, but the far edges are not limited here because the image
// size is unknown; cropTextImages does that. An empty list gives all zeros, which boxExtent then
// measures as 1 x 1.
Bounds CornerBounds(const std::vector<cv::Point>& pts) {
  Bounds b{0.f, 0.f, 0.f, 0.f};
  if (pts.empty()) return b;
  b.minX = b.maxX = static_cast<float>(pts[0].x);
  b.minY = b.maxY = static_cast<float>(pts[0].y);
  for (const cv::Point& p : pts) {
    b.minX = std::min(b.minX, static_cast<float>(p.x));
    b.maxX = std::max(b.maxX, static_cast<float>(p.x));
    b.minY = std::min(b.minY, static_cast<float>(p.y));
    b.maxY = std::max(b.maxY, static_cast<float>(p.y));
  }
  b.minX = std::max(b.minX, 0.f);
  b.maxX = std::max(b.maxX, 0.f);
  b.minY = std::max(b.minY, 0.f);
  b.maxY = std::max(b.maxY, 0.f);
  return b;
}

// An unknown or empty tag gives false, so lines run together. "cn" resolves to the first of its
// two rows, which is harmless while both have the same spacedLines value; keep them equal.
bool SeparatesWordsWithSpaces(const std::string& tag) {
  const Language* language = LanguageByOcrTag(tag);
  return language != nullptr && language->spacedLines;
}

}  // namespace

// Adds no line break of its own. Text beyond the buffer size is cut off by vsnprintf, and a
// message is dropped when the buffer cannot be allocated.
void OcrLite::printLog(const char* format, ...) {
  char* buffer = new (std::nothrow) char[kLogBufferSize];
  if (!buffer) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kLogBufferSize, format, args);
  va_end(args);
  std::fputs(buffer, stdout);
  delete[] buffer;
}

// Loads the detector and then the recogniser. A detector failure does not stop the second load, so
// the log shows the outcome of both before false is returned. A null lang is treated as an empty
// tag.
bool OcrLite::initModels(const char* detPath, const char* recPath, const char* keysPath,
                         std::vector<unsigned>& key, const char* lang) {
  const std::string tag = lang ? lang : "";
  const bool asciiOnly = tag == "en";
  spacedLines = SeparatesWordsWithSpaces(tag);
  printLog("=====Init Models=====\n");
  printLog("--- Init DbNet ---\n");
  bool detOk = true;
  {
    MyEncryptedDataReader reader(detPath, key);
    // The parameters and the weights follow each other in one file and share the reader's
    // position, so they must be loaded in this order from the same reader.
    int paramResult = dbNet.net.load_param_bin(reader);
    int modelResult = dbNet.net.load_model(reader);
    if (paramResult != 0 || modelResult != 0) {
      printLog("# %d  %d", paramResult, modelResult);
      detOk = false;
    }
  }
  printLog("--- Init CrnnNet ---\n");
  bool recOk = crnnNet.initModelFromPath(recPath, keysPath, key, asciiOnly);
  if (!detOk || !recOk) return false;
  printLog("Init Models Success!\n");
  return true;
}

// Picks the detector's input size. With border 10 and targetSize 44 the target is 64; a padded
// image of 90 x 50 scales by 64 / 50 to 115 x 64, and snapping makes that 96 x 64.
ScaleParam getScaleParam(const cv::Mat& src, int border, int targetSize) {
  ScaleParam s;
  s.srcWidth = src.cols;
  s.srcHeight = src.rows;
  // The image already contains the border on both sides, so the target grows by the same amount.
  // The floor of 32 matches the smallest side that snap returns.
  const int64_t target = std::max(targetSize, 32) + 2 * border;
  const int64_t shorter = std::max(std::min(s.srcWidth, s.srcHeight), 1);
  const int64_t longer = std::max(std::max(s.srcWidth, s.srcHeight), 1);
  // ratio = max(target / shorter, min(1, kMaxDetectSide / longer)): a small frame grows to
  // the target; a large one keeps its own pixels (text 4 pixels high at the target is lost)
  // until its longer side reaches the cap that bounds the detector's cost. Kept as a fraction
  // in integers: in single precision side * target / shorter lands just below target for many
  // shorter sides (63.99994 for 110), and the snap then halves the input.
  int64_t num = target;
  int64_t den = shorter;
  // This is target / shorter < min(1, kMaxDetectSide / longer), multiplied out to stay in
  // integers. Below the cap num equals den, so the image keeps its size before snapping.
  if (target * longer < std::min(longer, kMaxDetectSide) * shorter) {
    num = std::min(longer, kMaxDetectSide);
    den = longer;
  }
  auto scaled = [&](int side) { return static_cast<int>(side * num / den); };
  // Rounds down to a multiple of 32, but never below 32: 115 becomes 96 and 20 becomes 32.
  auto snap = [](int v) {
    if (v % 32 == 0) return v;
    v = v / 32 * 32;
    return v < 32 ? 32 : v;
  };
  s.dstWidth = snap(scaled(s.srcWidth));
  s.dstHeight = snap(scaled(s.srcHeight));
  // The ratios come from the snapped sizes, not from num / den, so the two axes can differ
  // slightly: 96 / 90 across and 64 / 50 down in the example above.
  s.ratioWidth = static_cast<float>(s.dstWidth) / static_cast<float>(s.srcWidth);
  s.ratioHeight = static_cast<float>(s.dstHeight) / static_cast<float>(s.srcHeight);
  return s;
}

// Doubles both sides of the detector input, which keeps them multiples of 32. The area is computed
// in 64 bits so that it cannot overflow before the limit is checked. closer is written only when
// the result is true.
bool closeUpScale(const ScaleParam& s, const OcrCloseUpParams& p, ScaleParam& closer) {
  const int64_t w = 2 * static_cast<int64_t>(s.dstWidth);
  const int64_t h = 2 * static_cast<int64_t>(s.dstHeight);
  if (s.srcWidth <= 0 || s.srcHeight <= 0 || w * h > p.maxPixels) return false;
  closer = s;
  closer.dstWidth = static_cast<int>(w);
  closer.dstHeight = static_cast<int>(h);
  closer.ratioWidth = static_cast<float>(w) / static_cast<float>(s.srcWidth);
  closer.ratioHeight = static_cast<float>(h) / static_cast<float>(s.srcHeight);
  return true;
}

// Returns 0 when there are no boxes, which is below any positive threshold, so a frame where
// nothing was found can also get the closer look.
float tallestBox(const std::vector<TextBox>& boxes, const ScaleParam& s) {
  float tallest = 0.f;
  for (const TextBox& box : boxes) {
    int h = 0;
    int w = 0;
    boxExtent(box, h, w);
    // the short side, as the detector saw it: upright text reads across, turned text down
    tallest = std::max(tallest, std::min(static_cast<float>(h) * s.ratioHeight,
                                         static_cast<float>(w) * s.ratioWidth));
  }
  return tallest;
}

// Without a border the result shares its pixels with src instead of copying them. BORDER_ISOLATED
// keeps OpenCV from taking pixels around src when src is part of a larger image.
cv::Mat padImage(const cv::Mat& src, int border) {
  if (border <= 0) return src;
  cv::Mat out;
  cv::copyMakeBorder(src, out, border, border, border, border,
                     cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar(255, 255, 255));
  return out;
}

OcrResult OcrLite::detect(unsigned char* pixels, int width, int height, int border,
                          int targetSize, float minBoxScore, float pixelThreshold,
                          float expandRatio) {
  // Only wraps the caller's buffer, so the pixels must stay valid for the whole call. The stride
  // of width * 3 requires rows without gaps.
  cv::Mat frame(height, width, CV_8UC3, pixels, static_cast<size_t>(width) * 3);
  cv::Mat bordered = padImage(frame, border);
  ScaleParam scale = getScaleParam(bordered, border, targetSize);
  return detectImage(bordered, scale, minBoxScore, pixelThreshold, expandRatio);
}

OcrResult OcrLite::detectImage(const cv::Mat& src, const ScaleParam& scale, float minBoxScore,
                               float pixelThreshold, float expandRatio) {
  printLog("=====Start detect=====");
  printLog("ScaleParam(sw:%d,sh:%d,dw:%d,dh:%d,%f,%f)", scale.srcWidth, scale.srcHeight,
           scale.dstWidth, scale.dstHeight, scale.ratioWidth, scale.ratioHeight);
  printLog("---------- step: dbNet getTextBoxes ----------");
  const double start = NowMs();

  std::vector<TextBox> boxes =
      dbNet.getTextBoxes(src, scale, minBoxScore, pixelThreshold, expandRatio);
  std::vector<cv::Size> detSizes{{scale.dstWidth, scale.dstHeight}};
  ScaleParam closer;
  // The second pass runs only when even the tallest box is small and the doubled input fits the
  // pixel limit. Its boxes replace the first ones and are not added to them, which would read the
  // same text twice.
  if (tallestBox(boxes, scale) < static_cast<float>(kCloseUpParams.minTextHeight) &&
      closeUpScale(scale, kCloseUpParams, closer)) {
    std::vector<TextBox> closeUp =
        dbNet.getTextBoxes(src, closer, minBoxScore, pixelThreshold, expandRatio);
    detSizes.emplace_back(closer.dstWidth, closer.dstHeight);
    // An empty closer look keeps what the first found.
    if (!closeUp.empty()) boxes = std::move(closeUp);
  }
  // Merging comes before cropping so that the words of one row are recognised as a single line.
  if (boxes.size() > 1) boxes = mergeBoxRows(boxes);
  const double afterDb = NowMs();
  printLog("TextBoxesSize(%ld)", static_cast<long>(boxes.size()));
  printLog("dbNetTime(%fms)", afterDb - start);

  std::vector<cv::Mat> crops = cropTextImages(src, boxes);
  const double afterCrop = NowMs();

  printLog("---------- step: crnnNet getTextLine ----------");
  std::vector<TextLine> lines = crnnNet.getTextLines(crops);
  const double afterCrnn = NowMs();

  std::vector<std::string> frameChars;
  std::vector<size_t> frameLineEnds;
  const float average = collectFrameChars(boxes, lines, frameChars, &frameLineEnds);

  OcrResult result;
  // Must run before the text is joined: it may replace lastChars, and the text is built from
  // those. An unchanged frame thus returns the stored text, not its own slightly different
  // reading.
  result.unchanged = decideChange(frameChars, average);
  // A new frame always replaces the stored characters, and its lines go with them.
  if (result.unchanged == 0) lastLineEnds = std::move(frameLineEnds);
  result.text = joinFrameText(lastChars, lastLineEnds, spacedLines);

  const double end = NowMs();
  lastTimes = {afterDb - start, afterCrop - afterDb, afterCrnn - afterCrop, end - start, {},
               std::move(detSizes)};
  // Sizes are taken after cropTextImages has turned upright crops, so they are the sizes the
  // recogniser received.
  for (const cv::Mat& crop : crops) lastTimes.cropSizes.push_back(crop.size());
  printLog("=====End detect=====");
  printLog("FullDetectTime(%fms)", end - start);
  return result;
}

// Collects the characters of all usable lines and returns their weighted mean score. Three
// characters scored 0.9 each and a line with one character at 0.5 add nine values of 0.9 and one
// of 0.5, which gives 0.86 and not 0.8.
float collectFrameChars(const std::vector<TextBox>& boxes, const std::vector<TextLine>& lines,
                        std::vector<std::string>& frameChars, std::vector<size_t>* lineEnds) {
  float sum = 0.f;
  int count = 0;
  for (size_t i = 0; i < lines.size() && i < boxes.size(); ++i) {
    const TextLine& line = lines[i];
    if (line.chars.empty()) continue;
    int h = 0;
    int w = 0;
    boxExtent(boxes[i], h, w);
    // Lines much taller than wide are not text that reads across.
    if (!(static_cast<double>(w) * 1.5 >= static_cast<double>(h))) continue;
    // Every character adds all of its line's scores, so long lines weigh quadratically.
    for (const std::string& ch : line.chars) {
      frameChars.push_back(ch);
      for (float s : line.charScores) {
        sum += s;
        ++count;
      }
    }
    // Stores running totals, not lengths: lines of 3 and 2 characters give 3 and 5. Skipped lines
    // leave no entry.
    if (lineEnds) lineEnds->push_back(frameChars.size());
  }
  // No surviving line gives 0 / 0, a NaN, which the change decision never counts as better.
  return sum / static_cast<float>(count);
}

// With characters a, b, c and line ends 2 and 3, index 2 equals the first end, so c starts a line
// and the text is "ab c", or "abc" without spacing.
std::string joinFrameText(const std::vector<std::string>& chars,
                          const std::vector<size_t>& lineEnds, bool withSpace) {
  std::string text;
  size_t line = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    while (line < lineEnds.size() && lineEnds[line] <= i) ++line;
    const bool startsLine = i > 0 && line > 0 && lineEnds[line - 1] == i;
    // One space between the lines, none added where a line already ends or starts with one.
    if (withSpace && startsLine && !text.empty() && text.back() != ' ' &&
        chars[i].rfind(' ', 0) != 0) {
      text += ' ';
    }
    text += chars[i];
  }
  return text;
}

// Returns 0 for new and 1 for unchanged. While nothing is stored the answer is 0 each time, even
// if the frame is empty too. An empty frame after a text has a limit of 0, so it counts as new and
// clears the stored characters.
int OcrLite::decideChange(const std::vector<std::string>& frameChars, float frameScore) {
  const size_t m = lastChars.size();
  const size_t n = frameChars.size();
  if (m == 0) {
    lastChars = frameChars;
    return 0;
  }
  // G is 0 when either list has fewer than 2 characters: without this a static one-character
  // text would count as new on every frame.
  if (lastChars == frameChars) return 1;
  // Half the shorter list, at most 5, is the number of edits that makes a text new. Two texts of
  // 10 characters tolerate 4 edits and change at 5; with 3 characters each, a single edit is
  // enough.
  const int g = static_cast<int>(std::min<size_t>(std::min(m, n) / 2, 5));
  const int i = editDistance(lastChars, frameChars);
  if (i >= g) {
    lastChars = frameChars;
    lastScore = frameScore;
    return 0;
  }
  // A NaN on either side compares false, so it never counts as a better reading.
  if (static_cast<double>(frameScore) > 1.1 * static_cast<double>(lastScore)) {
    lastChars = frameChars;
    lastScore = frameScore;
    return 0;
  }
  return 1;
}

// Groups boxes into text rows and returns one upright rectangle per row, from top to bottom. Boxes
// are visited by vertical centre and assigned to the row they overlap most.
std::vector<TextBox> mergeBoxRows(const std::vector<TextBox>& boxes) {
  struct Item {
    Bounds b;
    float centre;
    float score;
  };
  std::vector<Item> items;
  items.reserve(boxes.size());
  for (const TextBox& box : boxes) {
    const Bounds b = CornerBounds(box.boxPoints);
    items.push_back({b, (b.minY + b.maxY) * 0.5f, box.score});
  }
  // The detector lists boxes in reversed contour order, which follows their tops: a word
  // drawn higher (a capital, Thai marks, a larger font) would come before the word left of it.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& l, const Item& r) { return l.centre < r.centre; });

  // members points into items, which therefore must not grow or be reordered from here on.
  struct Row {
    float minY, maxY;
    std::vector<const Item*> members;
  };
  std::vector<Row> rows;
  for (const Item& item : items) {
    // corners are pixel positions, so a box spans maxY - minY + 1 rows
    const float height = item.b.maxY - item.b.minY + 1.f;
    Row* best = nullptr;
    float bestOverlap = -1.f;
    for (Row& row : rows) {
      const float overlap =
          std::min(row.maxY, item.b.maxY) - std::max(row.minY, item.b.minY) + 1.f;
      const bool centreInside = item.centre >= row.minY && item.centre <= row.maxY;
      // The overlap is measured against the smaller height. For a row from 10 to 29 and a box from
      // 20 to 39, the centre 29.5 lies outside, but the overlap of 10 is half of 20, so the box
      // joins.
      const bool overlapsEnough = overlap >= 0.5f * std::min(height, row.maxY - row.minY + 1.f);
      if ((centreInside || overlapsEnough) && overlap > bestOverlap) {
        best = &row;
        bestOverlap = overlap;
      }
    }
    if (!best) {
      rows.push_back({item.b.minY, item.b.maxY, {}});
      // Points into rows and would dangle after the next push_back, so it is looked up afresh for
      // every item.
      best = &rows.back();
    }
    // The row grows with each member, so later boxes are compared with the union and not with the
    // first box.
    best->minY = std::min(best->minY, item.b.minY);
    best->maxY = std::max(best->maxY, item.b.maxY);
    best->members.push_back(&item);
  }

  std::vector<TextBox> merged;
  merged.reserve(rows.size());
  for (Row& row : rows) {
    std::stable_sort(row.members.begin(), row.members.end(),
                     [](const Item* l, const Item* r) { return l->b.minX < r->b.minX; });
    Bounds u = row.members.front()->b;
    float score = row.members.front()->score;
    for (size_t i = 1; i < row.members.size(); ++i) {
      const Bounds& b = row.members[i]->b;
      u.minX = std::min(u.minX, b.minX);
      u.maxX = std::max(u.maxX, b.maxX);
      u.minY = std::min(u.minY, b.minY);
      u.maxY = std::max(u.maxY, b.maxY);
      // A running average from left to right, in which later boxes weigh more: 0.8, 0.6 and 0.4
      // give 0.7 and then 0.55.
      score = (score + row.members[i]->score) * 0.5f;
    }
    const int x0 = static_cast<int>(u.minX), x1 = static_cast<int>(u.maxX);
    const int y0 = static_cast<int>(u.minY), y1 = static_cast<int>(u.maxY);
    TextBox box;
    // The top-left corner must come first, as the final sort reads only boxPoints[0].
    box.boxPoints = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    box.score = score;
    merged.push_back(std::move(box));
  }
  std::stable_sort(merged.begin(), merged.end(), [](const TextBox& l, const TextBox& r) {
    return l.boxPoints[0].y < r.boxPoints[0].y ||
           (l.boxPoints[0].y == r.boxPoints[0].y && l.boxPoints[0].x < r.boxPoints[0].x);
  });
  return merged;
}

// Returns one crop per box in the same order, which the pairing of lines with boxes in
// collectFrameChars relies on. src must not be empty.
std::vector<cv::Mat> cropTextImages(const cv::Mat& src, const std::vector<TextBox>& boxes) {
  std::vector<cv::Mat> crops;
  crops.reserve(boxes.size());
  const float maxX = static_cast<float>(src.cols - 1);
  const float maxY = static_cast<float>(src.rows - 1);
  for (const TextBox& box : boxes) {
    Bounds b = CornerBounds(box.boxPoints);
    // Both ends are limited, so a box wholly beyond the edge still gives a region one pixel wide
    // inside the image, where src(region) would otherwise throw.
    b.minX = std::min(b.minX, maxX);
    b.maxX = std::min(b.maxX, maxX);
    b.minY = std::min(b.minY, maxY);
    b.maxY = std::min(b.maxY, maxY);
    cv::Rect region(static_cast<int>(b.minX), static_cast<int>(b.minY),
                    static_cast<int>(b.maxX - b.minX + 1), static_cast<int>(b.maxY - b.minY + 1));
    cv::Mat crop = src(region).clone();
    // A crop 20 wide and 60 high becomes 60 wide and 20 high. Lines from boxes taller than 1.5
    // times their width are still recognised, but collectFrameChars leaves them out of the text;
    // at exactly 1.5 they are turned and kept.
    if (static_cast<double>(crop.rows) >= static_cast<double>(crop.cols) * 1.5) {
      // transpose + flip around the horizontal axis: 90 degrees counter-clockwise
      cv::Mat turned;
      cv::transpose(crop, turned);
      cv::flip(turned, crop, 0);
    }
    crops.push_back(crop);
  }
  return crops;
}

void boxExtent(const TextBox& box, int& height, int& width) {
  const Bounds b = CornerBounds(box.boxPoints);
  height = static_cast<int>(b.maxY - b.minY + 1);
  width = static_cast<int>(b.maxX - b.minX + 1);
}

// Counts the insertions, deletions and substitutions between two lists, where each entry is one
// character however many bytes it has. a, b, c against a, x, c, d gives 2.
int editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a == b) return 0;
  const size_t n = b.size();
  std::vector<int> prev(n + 1), cur(n + 1);
  // The row for an empty a: reaching the first j entries of b takes j insertions.
  for (size_t j = 0; j <= n; ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= n; ++j) {
      const int substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    // Two rows are enough, since each cell needs only its left, upper and upper-left neighbours.
    // After the swap the finished row is in prev, which is why the result is read from there.
    std::swap(prev, cur);
  }
  return prev[n];
}
