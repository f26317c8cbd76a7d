/*
 * Swaps in a default logger with two sinks: one gathers formatted lines in a string that tests
 * search, the other echoes them to stderr. Nested captures must end in reverse order, since each
 * destructor reinstates the logger its constructor found.
 */
#pragma once
// Captures the default logger's lines while a test runs, so tests can check the texts the code
// logs. The previous default logger comes back at the end.

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace test {

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    // Patterns are set per sink because this one omits file and line, so a test can match
    // "[warning][InitDUI] create login window failed" exactly.
    sink_->set_pattern("[%l][%!] %v");
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_pattern("[%l][%s:%#][%!] %v");
    auto logger =
        std::make_shared<spdlog::logger>("test", spdlog::sinks_init_list{sink_, console});
    // spdlog loggers start at info, which would drop debug lines; trace lines are still dropped.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() { return sink_->Text(); }
  bool Contains(const std::string& text) { return Text().find(text) != std::string::npos; }
  void Clear() { sink_->Clear(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    // Returns a copy made under the lock, as other threads may be logging.
    std::string Text() {
      std::lock_guard<std::mutex> lock(mutex_);
      return text_;
    }
    void Clear() {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.clear();
    }

   protected:
    // base_sink already holds mutex_ here; locking it again would deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace test
