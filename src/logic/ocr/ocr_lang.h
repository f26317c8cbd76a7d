#pragma once
// Which model files and language tag serve a source language given by its settings code.

#include <string>

struct OcrModelFiles {
  const char* code;      // settings code, "chs"
  const char* folder;    // folder under the models folder, "ocr_zh_models"
  const char* langTag;   // the engine's language tag, "cn"
};

// nullptr for a code without a model (Portuguese, Spanish, or unknown).
const OcrModelFiles* FindOcrModelFiles(const std::string& code);
