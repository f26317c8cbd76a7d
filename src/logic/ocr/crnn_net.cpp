#include "logic/ocr/crnn_net.h"

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "kernels.h"
#include "parallel.h"
#include "logic/ocr/my_encrypted_data_reader.h"
#include "logic/ocr/utf8_file.h"
#include "utils/kr_log.h"

CrnnNet::~CrnnNet() { net.clear(); }

bool CrnnNet::initModelFromPath(const char* modelPath, const char* keysPath,
                                std::vector<unsigned>& key, bool asciiOnlyChoice) {
  {
    // One reader serves both loads: the file holds the parameters first and the weights right
    // after, so load_param_bin must run before load_model. The block closes the file before the
    // keys are read.
    MyEncryptedDataReader reader(modelPath, key);
    int paramResult = net.load_param_bin(reader);
    int modelResult = net.load_model(reader);
    if (paramResult != 0 || modelResult != 0) {
      std::printf("# %d  %d", paramResult, modelResult);
      return false;
    }
  }
  if (!readKeys(keysPath, keys)) {
    LOG_WARN("txt file not found");
    return false;
  }
  LOG_INFO("keys size({})", keys.size());
  asciiOnly = asciiOnlyChoice;
  return true;
}

bool CrnnNet::readKeys(const char* keysPath, std::vector<std::string>& out) {
  std::FILE* f = OpenUtf8File(keysPath);
  if (!f) return false;
  std::string line;
  bool pending = false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        line.clear();
        pending = false;
      } else {
        line.push_back(buf[i]);
        pending = true;
      }
    }
  }
  std::fclose(f);
  if (pending) out.push_back(line);
  return true;
}

std::vector<TextLine> CrnnNet::getTextLines(const std::vector<cv::Mat>& crops) {
  // The crops are scaled here, on this thread (OpenCV's OpenMP would start a team of its own
  // for every other thread); then the lines run at once, each with its share of the threads
  // for its layers, by its width: a line's small layers gain little from many threads, and
  // waking them all for every layer costs CPU time. A single line gets every thread.
  std::vector<ncnn::Mat> inputs;
  inputs.reserve(crops.size());
  for (const cv::Mat& crop : crops) inputs.push_back(lineInput(crop));
  std::vector<int64_t> widths;
  widths.reserve(inputs.size());
  for (const ncnn::Mat& input : inputs) widths.push_back(input.w);
  std::vector<TextLine> lines(crops.size());
  const int nt = ncnn::get_num_threads(net.opt);
  if (ncnn::parallel_split(nt, crops.size(), [&](size_t i, int threads) {
        lines[i] = readLine(inputs[i], threads);
      }, widths.data()) != 0) {
    LOG_ERROR("line recognition failed: out of memory");
  }
  return lines;
}

TextLine CrnnNet::getTextLine(const cv::Mat& crop) {
  return readLine(lineInput(crop), ncnn::get_num_threads(net.opt));
}

ncnn::Mat CrnnNet::lineInput(const cv::Mat& crop) const {
  if (crop.empty()) return {};
  int width = static_cast<int>(static_cast<float>(crop.cols) *
                               (static_cast<float>(dstHeight) / static_cast<float>(crop.rows)));
  if (width < 1) return {};
  cv::Mat resized;
  cv::resize(crop, resized, cv::Size(width, dstHeight), 0, 0, cv::INTER_LINEAR);

  // The stored bytes are read as R, G, B: for a B, G, R frame blue gets the red weight.
  ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, ncnn::Mat::PIXEL_RGB2GRAY,
                                           resized.cols, resized.rows);
  input.substract_mean_normalize(&meanValue, &normValue);
  return input;
}

TextLine CrnnNet::readLine(const ncnn::Mat& input, int threads) const {
  if (input.empty()) return {};
  if (net.input_indexes().empty() || net.output_indexes().empty()) return {};
  ncnn::Extractor extractor = net.create_extractor();
  extractor.set_num_threads(threads);
  ncnn::Mat out;
  if (extractor.input(net.input_indexes()[0], input) != 0 ||
      extractor.extract(net.output_indexes()[0], out) != 0 || out.empty()) {
    return {};
  }
  return decodeScores(static_cast<const float*>(out.channel(0).data), out.h, out.w);
}

TextLine CrnnNet::decodeScores(const float* scores, int steps, int classes) const {
  TextLine line;
  const int keyCount = static_cast<int>(keys.size());
  bool digitsAndSymbols = true;
  int previous = -1;
  std::vector<float> exps(static_cast<size_t>(classes > 0 ? classes : 0));
  for (int t = 0; t < steps; ++t) {
    const float* row = scores + static_cast<size_t>(t) * classes;
    double sum = 0.0;
    // The runtime's vector exp: the Windows C runtime's takes ten times as long.
    ncnn::exp_floats(row, exps.data(), static_cast<size_t>(classes));
    for (int j = 0; j < classes; ++j) sum += exps[j];
    const float total = static_cast<float>(sum);
    int best = 0;
    // Softmax values are not negative, so class 0 takes the lead first and a tie keeps the lower
    // class.
    float bestP = -1000.f;
    for (int j = 0; j < classes; ++j) {
      float p = exps[j] / total;
      if (p > bestP) {
        bestP = p;
        best = j;
      }
    }
    if (best > 0 && best < keyCount && (t == 0 || best != previous)) {
      const std::string candidate = (asciiOnly && best == 1) ? std::string(" ") : keys[best - 1];
      const signed char c = candidate.empty() ? 0 : static_cast<signed char>(candidate[0]);
      // Bytes of non-ASCII UTF-8 text are negative as signed char, so they pass the first test and
      // mark the line as real text, even when the ASCII filter below drops them.
      if (c < 0x30 || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || c == 0x7F) {
        digitsAndSymbols = false;
      }
      if (!asciiOnly || (c >= 0x20 && c <= 0x7E)) {
        line.chars.push_back(candidate);
        line.charScores.push_back(bestP);
      }
    }
    // Blanks are remembered too: classes 5, 5, 0, 5 give the key twice, since the blank separates
    // the repeats.
    previous = best;
  }
  // A line of only digits and punctuation is noise such as a timestamp; its scores stay.
  if (digitsAndSymbols) line.chars.clear();
  return line;
}
