#include "logic/translator.h"

#include <iterator>
#include <new>
#include <system_error>
#include <utility>

#include "config/config_manager.h"
#include "logic/languages.h"
#include "logic/ocr/model_key.h"
#include "logic/ocr/ocr_lite_caller.h"
#include "logic/ocr/ocr_params.h"
#include "logic/paragraph.h"
#include "utils/kr_env.h"
#include "utils/kr_log.h"
#include "utils/kr_string.h"

namespace {

const char kDetModel[] = "det.enc";

std::vector<unsigned>& ModelKey() {
  static std::vector<unsigned> key(std::begin(kModelKey), std::end(kModelKey));
  return key;
}

}  // namespace

Translator::Translator() = default;

Translator::~Translator() { delete ocr; }

void Translator::Init(ITranslatorCallback* cb) {
  if (callback != nullptr) {
    LOG_INFO("translator is already inited");
    return;
  }
  callback = cb;
  try {
    worker = std::thread(&Translator::TaskTh, this);
  } catch (const std::system_error& e) {
    // Without a worker, Uninit has nothing to stop and a later Init may try again.
    LOG_ERROR("create task thread failed with {}, {}", e.code().value(), e.what());
    callback = nullptr;
  }
}

void Translator::Uninit() {
  if (callback == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
    cond.notify_one();
  }
  // A translation under way would hold the join for its time-out.
  client.Cancel();
  if (worker.joinable()) worker.join();
  // The engine goes with the worker that used it: left to the destructor, it would be freed in
  // the process's static destruction, after the runtime's own statics it relies on.
  delete ocr;
  ocr = nullptr;
  lastFrame = Frame();
  lastRepeatable = false;
  callback = nullptr;
}

bool Translator::Do(int id, int srcLang, int dstLang, Frame&& frame) {
  std::lock_guard<std::mutex> lock(mutex);
  if (tasks.size() >= kTaskQueueLimit) {
    LOG_WARN("translate queue full");
    return false;
  }
  TranslatorSource task;
  task.id = id;
  task.srcLang = srcLang;
  task.dstLang = dstLang;
  task.frame = std::move(frame);
  tasks.push_back(std::move(task));
  cond.notify_one();
  return true;
}

void Translator::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  tasks.clear();
  resetPending = true;
}

bool Translator::SameAsLast(const TranslatorSource& task) const {
  return lastRepeatable && ocr != nullptr && ocrLang == task.srcLang &&
         task.frame.SamePixels(lastFrame);
}

void Translator::TaskTh() {
  LOG_INFO("task thread in");
  const bool paragraphParse = ConfigManager::Instance()->GetParagraphParse();
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    if (quit) {
      lock.unlock();
      client.Disconnect();
      LOG_INFO("task thread out");
      return;
    }
    if (tasks.empty()) {
      cond.wait(lock, [this] { return quit || !tasks.empty(); });
      if (tasks.empty()) continue;
    }
    TranslatorSource task = std::move(tasks.front());
    tasks.pop_front();
    const bool reset = resetPending;
    resetPending = false;
    lock.unlock();

    if (callback == nullptr) {
      LOG_WARN("no callback");
      continue;
    }
    if (reset) {
      lastRepeatable = false;
      if (ocr != nullptr) ocr->resetChange();
    }

    bool unchanged = false;
    std::vector<TranslatorResult> lines;
    if (SameAsLast(task)) {
      Report(true, lastUnchanged, task, lines);
      continue;
    }
    lastRepeatable = false;
    if (!OCR(unchanged, task, lines)) {
      LOG_WARN("OCR failed for task id {}", task.id);
      Report(false, unchanged, task, lines);
      continue;
    }
    if (unchanged || lines.empty()) {
      Report(true, unchanged, task, lines);
      // Reported as it was queued; kept only afterwards.
      lastRepeatable = true;
      lastUnchanged = unchanged;
      lastFrame = std::move(task.frame);
      continue;
    }
    if (paragraphParse) ParagraphParse(lines);
    if (!Translate(lines)) {
      LOG_WARN("Translate failed");
      Report(false, unchanged, task, lines);
      continue;
    }
    Report(true, unchanged, task, lines);
  }
}

void Translator::Report(bool success, bool unchanged, const TranslatorSource& task,
                        const std::vector<TranslatorResult>& lines) {
  callback->OnTranslatorResult(task.id, success, unchanged, task, lines);
}

bool Translator::OCR(bool& unchanged, const TranslatorSource& task,
                     std::vector<TranslatorResult>& lines) {
  if (!OCROnnx(unchanged, task, lines)) {
    LOG_WARN("OCROnnx failed");
    return false;
  }
  return true;
}

bool Translator::OCROnnx(bool& unchanged, const TranslatorSource& task,
                         std::vector<TranslatorResult>& lines) {
  unchanged = false;
  const int width = task.frame.Width();
  const int height = task.frame.Height();
  // The engine reads width x height x 3 bytes; a frame that holds fewer is refused.
  if (!task.frame.Complete()) {
    LOG_WARN("image of task {} holds {} bytes, too few for {}x{}", task.id,
             task.frame.pixels.size(), width, height);
    return false;
  }
  if (ocr == nullptr || ocrLang != task.srcLang) {
    // The old engine goes first, so two engines never exist at once.
    delete ocr;
    ocr = nullptr;
    OcrLiteCaller* engine = OCRCreate(task.srcLang);
    if (engine == nullptr) {
      LOG_WARN("OCRCreate failed");
      return false;
    }
    ocr = engine;
    ocrLang = task.srcLang;
  }
  // detect only reads the pixels.
  unsigned char* pixels =
      reinterpret_cast<unsigned char*>(const_cast<char*>(task.frame.pixels.data()));
  ++framesRead;
  const OcrDetectParams& p = kFrameDetectParams;
  OcrResult result = ocr->detect(pixels, width, height, p.border, p.targetSize, p.minBoxScore,
                                 p.pixelThreshold, p.expandRatio);
  if (result.unchanged) {
    unchanged = true;
  } else if (!result.text.empty()) {
    TranslatorResult line;
    line.srcLang = task.srcLang;
    line.dstLang = task.dstLang;
    line.text = std::move(result.text);
    line.vertical = false;
    line.box = {0, 0, width, height};
    lines.push_back(std::move(line));
  }
  return true;
}

OcrLiteCaller* Translator::OCRCreate(int srcLang) {
  const Language* row = LanguageByIndex(srcLang);
  if (row == nullptr || row->ocrFolder == nullptr) {
    LOG_WARN("src lang {} is not supported", srcLang);
    return nullptr;
  }
  OcrLiteCaller* engine = nullptr;
  try {
    engine = new OcrLiteCaller();
  } catch (const std::bad_alloc&) {
    LOG_ERROR("create OcrLiteCaller failed");
    return nullptr;
  }
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  engine->setNumThread(static_cast<int>(info.dwNumberOfProcessors));

  // UTF-8: the engine opens its files by wide paths, whatever the folder is named.
  const std::string folder = kr::ToUtf8(kr::ExeDir()) + "\\resource\\models\\";
  const std::string det = folder + kDetModel;
  const std::string rec = folder + row->ocrFolder + "\\rec.enc";
  const std::string keys = folder + row->ocrFolder + "\\keys.txt";
  if (!engine->initModels(det.c_str(), rec.c_str(), keys.c_str(), ModelKey(), row->ocrTag)) {
    LOG_WARN("initModels failed");
    delete engine;
    return nullptr;
  }
  return engine;
}

bool Translator::Translate(std::vector<TranslatorResult>& lines) {
  if (lines.empty()) {
    LOG_WARN("no need to translate");
    return true;
  }
  return client.TranslateYoudao(lines);
}
