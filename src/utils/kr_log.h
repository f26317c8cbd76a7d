#pragma once
// Logging macros: every line carries file, line and the qualified function name
// ("UserManager::CmdTh"), which spdlog's own macros cannot give (__FUNCTION__ is unqualified).

#include <cstddef>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kr::log_detail {

template <std::size_t N>
struct FuncName {
  char text[N] = {};
  constexpr const char* data() const { return text; }
};

// "void ns::Cls::Fn(int) const" -> "ns::Cls::Fn", at compile time.
template <std::size_t N>
constexpr FuncName<N> QualifiedName(const char (&pretty)[N]) {
  std::string_view s(pretty, N - 1);
  std::size_t end = s.size();
  int depth = 0;
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') {
      ++depth;
    } else if (s[i] == '(' && --depth == 0) {
      end = i;
      break;
    }
  }
  std::size_t begin = 0;
  int angle = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (s[i] == '<') {
      ++angle;
    } else if (s[i] == '>') {
      --angle;
    } else if (s[i] == ' ' && angle == 0) {
      begin = i + 1;
    }
  }
  FuncName<N> out{};
  std::size_t k = 0;
  for (std::size_t i = begin; i < end; ++i) out.text[k++] = s[i];
  return out;
}

}  // namespace kr::log_detail

#define KR_LOG(level, ...)                                                              \
  do {                                                                                  \
    static constexpr auto krLogFunc_ = ::kr::log_detail::QualifiedName(__PRETTY_FUNCTION__); \
    ::spdlog::default_logger_raw()->log(                                                \
        ::spdlog::source_loc{__FILE__, __LINE__, krLogFunc_.data()}, level, __VA_ARGS__); \
  } while (0)

#define LOG_DEBUG(...) KR_LOG(::spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) KR_LOG(::spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) KR_LOG(::spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) KR_LOG(::spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(...) KR_LOG(::spdlog::level::critical, __VA_ARGS__)

// The program's logger ("zavora"): one file per start, log\korvel-translator-YYYYMMDD-HHMMSS.mmm.log
// beside the executable; also spdlog's default logger. Empty until InitLog succeeded.
extern std::shared_ptr<spdlog::logger> g_logger;

// Creates the log file (appending when a start in the same millisecond made it already) and
// the logger; false when the file cannot be opened.
bool InitLog();

// InitLog for a given local start time; lets a test make two starts share one millisecond.
struct _SYSTEMTIME;
bool InitLogAt(const _SYSTEMTIME& startTime);
