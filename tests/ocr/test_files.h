/*
 * Builds files from bytes or text and returns their full paths, ready to hand to the code under
 * test. The folder comes into being on the first call that needs it.
 */
#pragma once
// Temporary files for the tests: a unique folder per process, removed at exit.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace ocr_test {

inline std::filesystem::path TempDir() {
  static const std::filesystem::path dir = [] {
    std::random_device rd;
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("ocr_tests_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(p);
    return p;
  }();
  // Keeps its own copy of the path, and the error_code form keeps a failed removal from throwing
  // during exit.
  static const struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } cleanup{dir};
  return dir;
}

inline std::string WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::filesystem::path p = TempDir() / name;
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  if (f) {
    // An empty vector may have a null data(), so the write is skipped, yet the file still exists
    // with length 0.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return p.string();
}

inline std::string WriteText(const std::string& name, const std::string& text) {
  return WriteFile(name, std::vector<unsigned char>(text.begin(), text.end()));
}

}  // namespace ocr_test
