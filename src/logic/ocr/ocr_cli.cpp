// ocr_cli --lang CODE [--threads N] [--models DIR] [--tsv OUT] FILE...
// Runs one engine over the files in order, with the translation engine's parameters, so the
// change decision between consecutive files shows. The engine's progress lines go to stdout.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "logic/languages.h"
#include "logic/ocr/image_file.h"
#include "logic/ocr/model_key.h"
#include "logic/ocr/ocr_lite.h"
#include "logic/ocr/ocr_lite_caller.h"
#include "logic/ocr/ocr_params.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Builds the list of codes from the language table, skipping rows without a recogniser, so a new
// row shows up here by itself. Returns the exit code 2 so that main can end with "return Usage()".
int Usage() {
  std::string codes;
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    if (kLanguages[i].ocrFolder == nullptr) continue;
    if (!codes.empty()) codes += ", ";
    codes += kLanguages[i].code;
  }
  std::fprintf(stderr,
               "usage: ocr_cli --lang CODE [--threads N] [--models DIR] [--tsv OUT] FILE...\n"
               "  CODE: %s\n"
               "  DIR:  models folder (default: resource/models beside the executable)\n",
               codes.c_str());
  return 2;
}

// Cuts at the last slash of either kind: "bin/ocr_cli" gives "bin". A bare program name gives ".",
// so the default models folder is then looked up from the current directory.
std::string ExeDirOf(const char* argv0) {
  std::string p = argv0 ? argv0 : "";
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

std::string BaseName(const std::string& p) {
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// CPU time of the whole process so far (every thread), for the benchmark's CPU per frame.
double ProcessCpuMs() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  auto ms = [](const FILETIME& f) {
    // A FILETIME counts units of 100 nanoseconds, so 10,000 of them make one millisecond. The high
    // half is widened to 64 bits before the shift, which would otherwise lose it.
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                               f.dwLowDateTime) / 1e4;
  };
  return ms(kernel) + ms(user);
#else
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string lang;
  std::string modelsDir;
  std::string tsvPath;
  // hardware_concurrency may return 0 when the count is unknown; the check after the loop raises
  // that to 1.
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and advances the loop's own index, so the
    // value is not read again as a file name. It fails only when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--lang") {
      if (!value(lang)) return Usage();
    } else if (a == "--models") {
      if (!value(modelsDir)) return Usage();
    } else if (a == "--tsv") {
      if (!value(tsvPath)) return Usage();
    } else if (a == "--threads") {
      if (!value(v)) return Usage();
      threads = std::atoi(v.c_str());
      // atoi gives 0 for text that does not start with a number, so "--threads abc" is turned down
      // here as well.
      if (threads < 1) return Usage();
    } else if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) == 0) {
      // Only arguments beginning with two dashes are refused as unknown options; "-x" or a lone
      // "-" counts as a file name.
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  if (lang.empty() || files.empty()) return Usage();
  if (threads < 1) threads = 1;
  const Language* model = LanguageByCode(lang);
  // "por" and "spa" are listed but have a null folder, which must not reach the path concatenation
  // below.
  if (!model || !model->ocrFolder) {
    std::fprintf(stderr, "ocr_cli: no model for source language %s\n", lang.c_str());
    return 2;
  }
  if (modelsDir.empty()) modelsDir = ExeDirOf(argv[0]) + "/resource/models";
  const std::string det = modelsDir + "/det.enc";
  const std::string rec = modelsDir + "/" + model->ocrFolder + "/rec.enc";
  const std::string keys = modelsDir + "/" + model->ocrFolder + "/keys.txt";

  std::FILE* tsv = nullptr;
  if (!tsvPath.empty()) {
    tsv = std::fopen(tsvPath.c_str(), "wb");
    if (!tsv) {
      std::fprintf(stderr, "ocr_cli: cannot write %s\n", tsvPath.c_str());
      return 2;
    }
  }

  std::vector<unsigned> key(std::begin(kModelKey), std::end(kModelKey));
  // One engine serves all files because it remembers the characters of the text it last accepted.
  // The order of the arguments therefore affects both the unchanged flag and the text printed.
  OcrLiteCaller ocr;
  ocr.setNumThread(threads);
  if (!ocr.initModels(det.c_str(), rec.c_str(), keys.c_str(), key, model->ocrTag)) {
    std::fprintf(stderr, "ocr_cli: cannot load the models from %s\n", modelsDir.c_str());
    if (tsv) std::fclose(tsv);
    return 1;
  }

  int failures = 0;
  for (const std::string& file : files) {
    BgrImage image;
    std::string error;
    if (!LoadBgrImage(file, image, error)) {
      std::fprintf(stderr, "ocr_cli: %s\n", error.c_str());
      ++failures;
      // An unreadable file never reaches the engine, so the next one is compared with what was
      // stored before it.
      continue;
    }
    const OcrDetectParams& p = kFrameDetectParams;
    OcrResult result = ocr.detect(image.pixels.data(), image.width, image.height, p.border,
                                  p.targetSize, p.minBoxScore, p.pixelThreshold, p.expandRatio);
    const OcrStageTimes& t = ocr.engine->lastTimes;
    std::printf("\n[ocr_cli] file: %s (%dx%d, %d threads)\n", file.c_str(), image.width,
                image.height, threads);
    std::printf("[ocr_cli] unchanged: %d\n", result.unchanged);
    std::printf("[ocr_cli] text: %s\n", result.text.c_str());
    std::printf("[ocr_cli] time: dbNet %.2f ms, crop %.2f ms, crnnNet %.2f ms, total %.2f ms\n",
                t.dbNet, t.crop, t.crnnNet, t.full);
    const cv::Size det = t.detSizes.empty() ? cv::Size() : t.detSizes.front();
    std::printf("[ocr_cli] inputs: det %dx%d, rec", det.width, det.height);
    for (const cv::Size& c : t.cropSizes) {
      // Repeats the recogniser's own width calculation, cut to a whole number: a crop 100 wide and
      // 64 high is shown as 50x32.
      std::printf(" %dx32", static_cast<int>(static_cast<float>(c.width) *
                                              (32.f / static_cast<float>(c.height))));
    }
    std::printf("\n");
    // the detector's second, closer look at small text, which the line above leaves out
    for (size_t i = 1; i < t.detSizes.size(); ++i) {
      std::printf("[ocr_cli] closer look: det %dx%d\n", t.detSizes[i].width,
                  t.detSizes[i].height);
    }
    // This total runs from process start and includes loading the models; the cost of one file is
    // the difference between two consecutive values.
    std::printf("[ocr_cli] cpu: %.2f ms\n", ProcessCpuMs());
    std::fflush(stdout);
    if (tsv) {
      std::fprintf(tsv, "%s\t%d\t%s\t%.3f\n", BaseName(file).c_str(), result.unchanged,
                   result.text.c_str(), t.full);
    }
  }
  if (tsv) std::fclose(tsv);
  // Exit codes: 0 when every file was read, 1 when the models do not load, 2 for bad arguments or
  // a TSV file that cannot be opened, 3 when at least one image failed while the others were still
  // processed.
  return failures ? 3 : 0;
}
