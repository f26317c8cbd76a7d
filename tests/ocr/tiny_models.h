#pragma once
// Tiny networks in ncnn's binary form, scrambled like the real model files, so that the loading
// path and the pipeline run without the real models.
//  - detection: Input -> 1x1 Convolution (3 -> 1, weights on channel 0 only) -> Sigmoid, so the
//    probability is high where the first stored byte of a pixel is dark;
//  - recognition: Input -> 1x1 Convolution (1 -> 1) -> Sigmoid on the grey line image, so each
//    of the 32 rows is one step and each column one class: a dark row emits the class of its
//    first darkest column.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "logic/ocr/model_key.h"

namespace ocr_test {

class Words {
 public:
  Words& i(int32_t v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
  }
  Words& f(float v) {
    int32_t w;
    std::memcpy(&w, &v, 4);
    return i(w);
  }
  std::vector<unsigned char> bytes;
};

constexpr int kInput = 16, kConvolution = 6, kSigmoid = 30, kEndOfParams = -233;

// Blob numbers of a ConvSigmoidModel: the input layer's top, the convolution's, the output.
struct Blobs {
  int input = 0, conv = 1, output = 2;
};

// Input -> Convolution 1x1 (inChannels -> 1) -> Sigmoid: parameters followed by weights.
inline std::vector<unsigned char> ConvSigmoidModel(const std::vector<float>& weights, float bias,
                                                   Blobs b = {}) {
  Words p;
  p.i(7767517).i(3).i(3);
  p.i(kInput).i(0).i(1).i(b.input).i(kEndOfParams);
  p.i(kConvolution).i(1).i(1).i(b.input).i(b.conv);
  p.i(0).i(1).i(1).i(1).i(5).i(1).i(6).i(static_cast<int>(weights.size())).i(kEndOfParams);
  p.i(kSigmoid).i(1).i(1).i(b.conv).i(b.output).i(kEndOfParams);
  p.i(0);  // weight tag: fp32
  for (float w : weights) p.f(w);
  p.f(bias);
  return p.bytes;
}

// 255 -> about -4.5 after the detection normalisation, 0 -> about 4.2
inline std::vector<unsigned char> TinyDetModel() { return ConvSigmoidModel({-2.f, 0.f, 0.f}, 0.f); }
// grey 1 -> sigmoid(-5), grey 0 -> sigmoid(5)
inline std::vector<unsigned char> TinyRecModel() { return ConvSigmoidModel({-10.f}, 5.f); }

inline std::vector<unsigned char> ScrambleWithModelKey(std::vector<unsigned char> plain) {
  unsigned char mix = 0;
  for (unsigned k : kModelKey) {
    for (int i = 0; i < 256; ++i) {
      if (kReaderPermutation[i] == k) mix ^= static_cast<unsigned char>(i);
    }
  }
  for (auto& b : plain) b ^= mix;
  return plain;
}

}  // namespace ocr_test
