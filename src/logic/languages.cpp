/*
 * Holds the fixed language table and answers each lookup by scanning it from the top, so the first
 * matching row wins. Returned pointers refer to static storage, which the caller must not free.
 */
#include "logic/languages.h"

#include <iterator>

// Portuguese and Spanish have no recogniser: their text is translated, not read from screen.
const Language kLanguages[] = {
    {0, "chs", "zh-CHS", "ocr_zh_models", "cn", false},
    {1, "cht", "zh-CHT", "ocr_cht_models", "cn", false},
    {2, "eng", "en", "ocr_en_models", "en", true},
    {3, "fre", "fr", "ocr_fr_models", "fr", true},
    {4, "jap", "ja", "ocr_jp_models", "ja", false},
    {5, "kor", "ko", "ocr_kr_models", "kr", true},
    {6, "por", "pt", nullptr, nullptr, true},
    {7, "rus", "ru", "ocr_ru_models", "ru", true},
    {8, "spa", "es", nullptr, nullptr, true},
    {9, "tha", "th", "ocr_th_models", "th", false},
};
const std::size_t kLanguageCount = std::size(kLanguages);

const Language* LanguageByIndex(int index) {
  for (const Language& language : kLanguages) {
    if (language.index == index) return &language;
  }
  return nullptr;
}

const Language* LanguageByCode(const std::string& code) {
  for (const Language& language : kLanguages) {
    if (code == language.code) return &language;
  }
  return nullptr;
}

const Language* LanguageByOcrTag(const std::string& tag) {
  for (const Language& language : kLanguages) {
    // The null check must come first, because comparing a std::string with a null pointer is
    // undefined. "cn" stands in two rows, so the tag finds "chs" and never "cht".
    if (language.ocrTag != nullptr && tag == language.ocrTag) return &language;
  }
  return nullptr;
}

int LangIndexOf(const std::string& code) {
  const Language* language = code.empty() ? nullptr : LanguageByCode(code);
  // 0 is also the index of "chs", so the result alone does not tell an unlisted code from that
  // language.
  return language != nullptr ? language->index : 0;
}
