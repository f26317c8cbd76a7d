#pragma once
// The languages of the client, in one table: the settings code, the translation engine's
// language index, the translation service's code, the OCR row (recogniser folder and the
// engine's language tag) and how recognised lines are joined. Portable: the OCR engine and
// ocr_cli read it too.

#include <cstddef>
#include <string>

struct Language {
  int index;                // the translation engine's language index
  const char* code;         // settings code, "chs"
  const char* serviceCode;  // the translation service's code, "zh-CHS"
  // Recogniser folder under the models folder ("ocr_zh_models") and the engine's language
  // tag ("cn"); both null for a language that cannot be recognised.
  const char* ocrFolder;
  const char* ocrTag;
  // Recognised lines are joined with one space (words are separated by spaces); otherwise
  // they run together.
  bool spacedLines;
};

extern const Language kLanguages[];
extern const std::size_t kLanguageCount;

// The row of a language index or of a settings code (exact, case-sensitive); null when none.
const Language* LanguageByIndex(int index);
const Language* LanguageByCode(const std::string& code);
// The row with a recogniser whose engine tag is `tag`; null when none.
const Language* LanguageByOcrTag(const std::string& tag);
// Index of a settings code; 0 for an empty or unlisted code.
int LangIndexOf(const std::string& code);
