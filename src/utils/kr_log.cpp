#include "utils/kr_log.h"

#include <windows.h>

#include <cwchar>

#include <spdlog/sinks/basic_file_sink.h>

#include "utils/kr_env.h"
#include "utils/kr_string.h"

std::shared_ptr<spdlog::logger> g_logger;

namespace {

const char kLoggerName[] = "zavora";
const char kLogPattern[] = "[%L][%x %X.%e][%t][%5o][%s:%#][%!] %v";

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
  // spdlog opens narrow paths with the C runtime, which takes them in the ANSI code page.
  std::string path = kr::ToString(dir + name);
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
    spdlog::register_logger(logger);
    g_logger = logger;
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::debug);
    spdlog::set_pattern(kLogPattern);
    spdlog::flush_on(spdlog::level::info);
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  return true;
}
