// Child process of the folder test: the translation engine's OCR step on an English image, with
// the models in resource\models beside this copy of the program. Apart from utils_helper, whose
// crash tests need a small executable: Wine's DbgHelp fails on the debug information of the
// OCR and image libraries while it writes a dump.
//   ocr_helper <image>   writes the recognised lines (or "OCR failed") to result.txt
// Exit code 0 = done, 2 = bad arguments or an unreadable image.

#include <windows.h>

#include <string>
#include <vector>

#include "logic/ocr/image_file.h"
#include "logic/translator.h"
#include "support/files.h"
#include "utils/kr_env.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  BgrImage image;
  std::string error;
  if (!LoadBgrImage(argv[1], image, error)) return 2;
  TranslatorSource task;
  task.id = 1;
  task.srcLang = 2;  // "eng"
  task.frame = Frame(std::string(image.pixels.begin(), image.pixels.end()),
                     RECT{0, 0, image.width, image.height});
  Translator translator;
  bool unchanged = false;
  std::vector<TranslatorResult> lines;
  std::string text = translator.OCR(unchanged, task, lines) ? "" : "OCR failed";
  for (const TranslatorResult& line : lines) text += line.text + "\n";
  test::WriteFileBytes(kr::ExeDir() + L"\\result.txt", text);
  return 0;
}
