#include "utils/kr_log.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <share.h>

#include <spdlog/sinks/base_sink.h>

#include "utils/kr_env.h"

std::shared_ptr<spdlog::logger> g_logger;

namespace {

const char kLoggerName[] = "zavora";
const char kLogPattern[] = "[%L][%x %X.%e][%t][%5o][%s:%#][%!] %v";

// spdlog's file sink opens narrow paths, which the C runtime takes in the ANSI code page; this
// one opens the wide path, so a folder named in any script works. Lines are appended whole
// under the sink's mutex.
class WideFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WideFileSink(std::FILE* file) : file_(file) {}
  ~WideFileSink() override { std::fclose(file_); }
  WideFileSink(const WideFileSink&) = delete;
  WideFileSink& operator=(const WideFileSink&) = delete;

  // Null when the file cannot be opened; others may read it (and delete it) meanwhile.
  static std::FILE* Open(const std::wstring& path) {
    return _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
  }
  void flush_() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

}  // namespace

bool InitLog() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return InitLogAt(now);
}

bool InitLogAt(const SYSTEMTIME& t) {
  // An empty log folder would put the file at the root of the current drive; refuse instead.
  std::wstring dir = kr::LogDir();
  if (dir.empty()) return false;
  wchar_t name[64] = {};
  std::swprintf(name, 64, L"\\korvel-translator-%04u%02u%02u-%02u%02u%02u.%03u.log", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  std::FILE* file = WideFileSink::Open(dir + name);
  if (file == nullptr) return false;
  std::shared_ptr<WideFileSink> sink;
  try {
    sink = std::make_shared<WideFileSink>(file);
  } catch (...) {
    std::fclose(file);
    return false;
  }
  try {
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
    spdlog::register_logger(logger);
    g_logger = logger;
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::debug);
    spdlog::set_pattern(kLogPattern);
    spdlog::flush_on(spdlog::level::info);
  } catch (...) {
    return false;
  }
  return true;
}
