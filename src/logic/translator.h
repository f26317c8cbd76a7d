#pragma once
// The translation engine: captured frames queue up here, one worker thread recognises their
// text, translates it online and reports every frame to the callback.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logic/translation_client.h"
#include "logic/frame.h"

class OcrLiteCaller;

// One translation task: a captured frame, moved in by the producer. It reaches the callback
// exactly as it was queued.
struct TranslatorSource {
  int id = 0;       // capture id chosen by the producer
  int srcLang = 0;  // language indexes, see kLanguages
  int dstLang = 0;
  Frame frame;
};

// One recognised line, or one paragraph after grouping, with its translation.
struct TranslatorResult {
  int srcLang = 0;
  int dstLang = 0;
  std::string text;          // UTF-8
  std::wstring translation;  // empty until the translation step fills it
  bool vertical = false;     // the OCR step gives horizontal lines only
  RECT box = {0, 0, 0, 0};   // image coordinates
};

// Receives one report per processed task, on the worker thread. The references live for the
// call only: keep copies of what is needed later (not the frame: the worker may keep it).
class ITranslatorCallback {
 public:
  virtual void OnTranslatorResult(int id, bool success, const bool& unchanged,
                                  const TranslatorSource& task,
                                  const std::vector<TranslatorResult>& lines) = 0;

 protected:
  ~ITranslatorCallback() = default;  // never deleted through this interface
};

class Translator {
 public:
  static constexpr std::size_t kTaskQueueLimit = 3;

  Translator();
  // The worker must have been stopped with Uninit first.
  ~Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // UI thread. Stores the callback and starts the worker; a second call changes nothing.
  void Init(ITranslatorCallback* callback);
  // UI thread. Lets the worker finish the task in hand and its report, joins it and releases
  // the OCR engine, so that no engine outlives the worker into the process's exit.
  void Uninit();
  // Capture thread. Queues one frame, moved in; false when kTaskQueueLimit tasks are already
  // waiting, and then the frame is left with the caller. The task in work does not count.
  bool Do(int id, int srcLang, int dstLang, Frame&& frame);
  // UI thread, when live translation starts: drops the waiting frames and makes the next frame
  // count as new text (the text seen before the pause is forgotten).
  void Reset();
  // Frames the recogniser has read so far; a frame whose pixels repeat the last unchanged or
  // empty one is reported without being read again.
  int FramesRead() const { return framesRead.load(); }
  // An OCR engine is built; not while the worker runs.
  bool HasEngine() const { return ocr != nullptr; }

  // The steps of one task. They run on the worker thread; only the OCR steps touch the engine
  // cache.
  bool OCR(bool& unchanged, const TranslatorSource& task, std::vector<TranslatorResult>& lines);
  bool OCROnnx(bool& unchanged, const TranslatorSource& task,
               std::vector<TranslatorResult>& lines);
  // A new engine for the source language, owned by the caller; null when none can be built.
  OcrLiteCaller* OCRCreate(int srcLang);
  bool Translate(std::vector<TranslatorResult>& lines);

 private:
  void TaskTh();
  // The task's frame equals the last recognised one, whose report can be given again.
  bool SameAsLast(const TranslatorSource& task) const;
  void Report(bool success, bool unchanged, const TranslatorSource& task,
              const std::vector<TranslatorResult>& lines);

  bool quit = false;  // guarded by mutex; never cleared
  ITranslatorCallback* callback = nullptr;
  std::mutex mutex;
  std::condition_variable cond;
  std::deque<TranslatorSource> tasks;  // guarded by mutex
  std::thread worker;
  TranslationClient client;  // the worker's, but for Cancel
  OcrLiteCaller* ocr = nullptr;  // owned; the worker's alone
  int ocrLang = 0;
  bool resetPending = false;  // guarded by mutex
  // The last recognised frame, kept by move, the worker's alone. When its report left the
  // engine's stored text as it was (unchanged, or no text), a frame with the same pixels gets
  // the same report without running the networks again.
  Frame lastFrame;
  bool lastRepeatable = false;
  std::atomic<int> framesRead{0};
  bool lastUnchanged = false;
};
