#pragma once
// Where the files rendered at build time lie: ZAVORA_OCR_BANDS, else ocr_bands beside the
// executable (the Windows build), else the build's own folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ocr_test {

inline bool Exists(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return f.good();
}

inline std::string ExeDir() {
  const std::vector<std::string> argv = testing::internal::GetArgvs();
  std::string p = argv.empty() ? "" : argv[0];
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

inline std::string FindDir(const char* env, const std::string& besideExe, const char* built,
                           const char* probe) {
  if (const char* v = std::getenv(env); v && *v) return v;
  if (Exists(ExeDir() + "/" + besideExe + "/" + probe)) return ExeDir() + "/" + besideExe;
  return built;
}

inline std::string BandsDir() {
  return FindDir("ZAVORA_OCR_BANDS", "ocr_bands", OCR_BANDS_DIR, "manifest.tsv");
}

}  // namespace ocr_test
