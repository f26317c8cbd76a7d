/*
 * Finds a source language's model folder and engine tag by an exact search of a fixed table; "chs"
 * and "cht" share a tag but not a folder.
 */
#include "logic/ocr/ocr_lang.h"

namespace {

const OcrModelFiles kOcrModelFiles[] = {
    {"chs", "ocr_zh_models", "cn"}, {"cht", "ocr_cht_models", "cn"},
    {"eng", "ocr_en_models", "en"}, {"fre", "ocr_fr_models", "fr"},
    {"jap", "ocr_jp_models", "ja"}, {"kor", "ocr_kr_models", "kr"},
    {"rus", "ocr_ru_models", "ru"}, {"tha", "ocr_th_models", "th"},
};

}  // namespace

const OcrModelFiles* FindOcrModelFiles(const std::string& code) {
  for (const OcrModelFiles& f : kOcrModelFiles) {
    if (code == f.code) return &f;
  }
  return nullptr;
}
