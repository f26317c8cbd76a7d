#pragma once
// The default logger writing to a file of this test process, with the program's own pattern,
// flushed after every line; tests read what the code logged since a mark.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace test {

class LogFile {
 public:
  static LogFile& Instance() {
    static LogFile log;
    return log;
  }

  // Bytes written so far; Since(Mark()) gives the lines logged after this call.
  std::size_t Mark() {
    spdlog::default_logger_raw()->flush();
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
  }

  std::string Since(std::size_t mark) {
    spdlog::default_logger_raw()->flush();
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return mark < all.size() ? all.substr(mark) : std::string();
  }

  const std::string& Path() const { return path_; }

 private:
  LogFile() {
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    path_ = std::string(dir) + "zavora-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + ".log";
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path_, true);
    auto logger = std::make_shared<spdlog::logger>("test", std::move(sink));
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("[%L][%x %X.%e][%t][%5o][%s:%#][%!] %v");
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }

  std::string path_;
};

// Number of times `needle` occurs in `text`.
inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace test
