// Benchmarks of live translation with the real client under Wine (bench/live/run.sh runs them;
// they are no tests and assert nothing about time):
//   Latency  sentences shown one after another; from showing one to the client painting its
//            translation (the client's own log line), with the parts from the client's debug
//            log and the stand-in's record
//   IdleCpu  the sentence held still for a minute: CPU per thread of the client and the
//            wineserver's, as a share of one core
//   Soak     text changing every 2 s for ZAVORA_SOAK_MINUTES: memory and handles at start/end
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/live_client.h"
#include "live/live_util.h"
#include "logic/translate_env.h"
#include "support/stand_in.h"
#include "utils/kr_env.h"
#include "utils/kr_string.h"

namespace {

std::wstring Sentence(int i) {
  static const wchar_t* kWords[] = {L"RED",   L"GREEN", L"BLUE",  L"CLOUD", L"RIVER", L"STONE",
                                    L"LIGHT", L"NIGHT", L"MUSIC", L"TRAIN", L"HOUSE", L"OCEAN"};
  std::wstring s = L"LINE ";
  s += std::to_wstring(i + 1);
  s += L" ";
  s += kWords[i % 12];
  s += L" ";
  s += kWords[(i * 5 + 3) % 12];
  return s;
}

std::wstring Translation(const std::string& q) {
  return kr::ToUnicodeW("zh-CHS:" + q.substr(0, q.find('\n')));
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[i];
}

// The client's log lines in raw form, with their thread ids.
std::vector<std::string> RawLog(test::ClientRun& run) {
  std::vector<std::string> lines;
  for (const std::wstring& f : run.LogFiles()) {
    std::istringstream in(test::ReadFileBytes(f));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

// "[I][date time][thread][...": the thread id of the first line holding `text`.
DWORD ThreadOf(const std::vector<std::string>& log, const std::string& text) {
  for (const std::string& l : log) {
    if (l.find(text) == std::string::npos) continue;
    size_t a = l.find("][", 3);  // after the time
    if (a == std::string::npos) continue;
    return static_cast<DWORD>(std::strtoul(l.c_str() + a + 2, nullptr, 10));
  }
  return 0;
}

// "cap id N grabbed at T in D ms", "cap id N reported at T" and "cap id N painted at T".
void FrameTimes(const std::vector<std::string>& log, std::map<int, int64_t>& grabbed,
                std::map<int, int64_t>& grabMs, std::map<int, int64_t>& reported,
                std::map<int, int64_t>& painted) {
  for (const std::string& l : log) {
    size_t at = l.find("cap id ");
    if (at == std::string::npos) continue;
    int id = std::atoi(l.c_str() + at + 7);
    size_t g = l.find(" grabbed at ", at);
    size_t r = l.find(" reported at ", at);
    size_t p = l.find(" painted at ", at);
    if (g != std::string::npos) {
      grabbed[id] = std::atoll(l.c_str() + g + 12);
      size_t in = l.find(" in ", g);
      if (in != std::string::npos) grabMs[id] = std::atoll(l.c_str() + in + 4);
    } else if (r != std::string::npos) {
      reported[id] = std::atoll(l.c_str() + r + 13);
    } else if (p != std::string::npos) {
      painted[id] = std::atoll(l.c_str() + p + 12);
    }
  }
}

// The client's log read as it grows: only what was added since the last read.
class LogTail {
 public:
  explicit LogTail(test::ClientRun& run) : run_(run) {}
  // The complete lines added since the last call.
  std::vector<std::string> Next() {
    std::vector<std::string> lines;
    for (const std::wstring& f : run_.LogFiles()) {
      HANDLE h = CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(offsets_[f]);
      SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
      std::string& rest = partial_[f];
      char buf[65536];
      DWORD n = 0;
      while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
        offsets_[f] += n;
        rest.append(buf, n);
      }
      CloseHandle(h);
      for (size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1)) {
        lines.push_back(rest.substr(0, nl));
      }
    }
    return lines;
  }

 private:
  test::ClientRun& run_;
  std::map<std::wstring, uint64_t> offsets_;
  std::map<std::wstring, std::string> partial_;
};

struct ThreadCpu {
  DWORD id;
  double ms;
};

std::vector<ThreadCpu> ThreadTimes(DWORD pid) {
  std::vector<ThreadCpu> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != pid) continue;
    HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID);
    if (!t) continue;
    FILETIME c, e, k, u;
    if (GetThreadTimes(t, &c, &e, &k, &u)) {
      auto ms = [](FILETIME f) {
        return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 10000.0;
      };
      out.push_back({te.th32ThreadID, ms(k) + ms(u)});
    }
    CloseHandle(t);
  }
  CloseHandle(snap);
  return out;
}

// A file of /proc: its size reads as 0, so it is read until the end.
std::string Slurp(const std::string& path) { return test::ReadFileBytes(kr::ToWString(path)); }

// The wineserver of this run's prefix, read from /proc (Z: is the Unix root): utime + stime.
double WineserverCpuMs() {
  char prefix[MAX_PATH] = {};
  GetEnvironmentVariableA("ZAVORA_TEST_PREFIX", prefix, MAX_PATH);
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &fd);
  double best = -1;
  int found = 0;
  int entries = 0;
  int matched = 0;
  if (find == INVALID_HANDLE_VALUE) {
    std::printf("bench: cannot list Z:\\proc\n");
    return best;
  }
  do {
    ++entries;
    if (!std::isdigit(static_cast<unsigned char>(fd.cFileName[0]))) continue;
    std::string dir = std::string("Z:\\proc\\") + fd.cFileName;
    std::string name = Slurp(dir + "\\comm");
    if (name.compare(0, 10, "wineserver") != 0) continue;
    std::string all = Slurp(dir + "\\environ");
    ++found;
    if (*prefix && all.find(std::string("WINEPREFIX=") + prefix) == std::string::npos) continue;
    ++matched;
    std::string s = Slurp(dir + "\\stat");
    size_t close = s.rfind(')');
    std::istringstream fields(s.substr(close + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() > 13) best = (std::atof(v[11].c_str()) + std::atof(v[12].c_str())) * 10.0;
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  if (matched != 1) {
    std::printf("bench: %d entries, %d wineservers, %d of this prefix (%s)\n", entries, found,
                matched, prefix);
  }
  return best;
}

class LiveBench : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessDPIAware();
    SetEnvironmentVariableA("ZAVORA_API_BASE", test::StandIn::ApiBase(test::Server::kHttp).c_str());
    ASSERT_TRUE(test::StandIn::Reset(test::Server::kHttps));
    window_.Show(Sentence(0));
    ASSERT_TRUE(client_.Start("bench-token"));
    ASSERT_TRUE(client_.Launch());
    client_.ClickFloat();
    ASSERT_TRUE(client_.SelectRegion());
  }
  void TearDown() override {
    DWORD code = 0;
    client_.Quit(&code);
  }

  // Shows sentence i and waits until the client has painted the translation of a frame grabbed
  // after it was shown (its own "painted" line); then checks that the subtitle shows the
  // translation of the request made for it. displayedAt is the client's painting time. False on
  // a time-out or a wrong subtitle.
  bool ShowAndWait(int i, size_t& requests, int64_t& shownAt, int64_t& displayedAt,
                   std::string& q) {
    if (!tail_) tail_ = std::make_unique<LogTail>(client_.Run());
    tail_->Next();  // what came before is not this sentence's
    window_.Show(Sentence(i));
    shownAt = kr::NowMs();
    std::map<int, int64_t> grabbed, grabMs, reported, painted;
    bool seen = test::PumpUntil(
        [&] {
          FrameTimes(tail_->Next(), grabbed, grabMs, reported, painted);
          for (const auto& [id, at] : painted) {
            auto g = grabbed.find(id);
            if (g != grabbed.end() && g->second >= shownAt) {
              displayedAt = at;
              return true;
            }
          }
          return false;
        },
        30000);
    if (!seen) return false;
    std::vector<std::string> texts = live::TranslateTexts();
    if (texts.size() <= requests) return false;
    q = texts.back();
    requests = texts.size();
    return test::PumpUntil([&] { return client_.SubtitleShows(Translation(q)); }, 10000);
  }

  live::SentenceWindow window_;
  live::LiveClient client_;
  std::unique_ptr<LogTail> tail_;
};

TEST_F(LiveBench, Latency) {
  const int n = std::getenv("ZAVORA_BENCH_SENTENCES") ? std::atoi(std::getenv("ZAVORA_BENCH_SENTENCES")) : 32;
  size_t requests = 0;
  int64_t shown = 0, displayed = 0;
  std::string q;
  ASSERT_TRUE(ShowAndWait(0, requests, shown, displayed, q));
  struct Sample {
    int64_t shown, displayed;
    double requestAt;  // stand-in's receive time, ms since 1970
  };
  std::vector<Sample> samples;
  for (int i = 1; i <= n; ++i) {
    live::Wait(300 + (i * 137) % 500);  // shown at varying phases of the cadence
    if (!ShowAndWait(i, requests, shown, displayed, q)) {
      std::printf("bench: sentence %d timed out\n", i);
      continue;
    }
    auto recs = test::StandIn::RequestsTo(test::Server::kHttps, "/api");
    double at = recs.empty() ? 0 : recs.back().value("time", 0.0) * 1000.0;
    samples.push_back({shown, displayed, at});
  }
  DWORD code = 0;
  client_.Quit(&code);
  std::map<int, int64_t> grabbed, grabMs, reported, painted;
  FrameTimes(RawLog(client_.Run()), grabbed, grabMs, reported, painted);

  std::vector<double> total, cadence, capture, ocr, request, display;
  for (const Sample& s : samples) {
    total.push_back(static_cast<double>(s.displayed - s.shown));
    // The frame that carried the sentence: the first grab after it was shown that was painted.
    for (const auto& [id, at] : grabbed) {
      if (at < s.shown || !reported.count(id) || !painted.count(id)) continue;
      const double grabEnd = static_cast<double>(at + grabMs[id]);
      cadence.push_back(static_cast<double>(at - s.shown));
      capture.push_back(static_cast<double>(grabMs[id]));
      ocr.push_back(s.requestAt - grabEnd);
      request.push_back(static_cast<double>(reported[id]) - s.requestAt);
      display.push_back(static_cast<double>(painted[id] - reported[id]));
      break;
    }
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("bench: %-28s p50 %7.1f ms   p90 %7.1f ms   (n=%zu)\n", name, Percentile(v, 0.5),
                Percentile(v, 0.9), v.size());
  };
  std::printf("bench: latency over %zu sentences\n", total.size());
  row("shown -> subtitle painted", total);
  row("  waiting for the next grab", cadence);
  row("  capture (grab)", capture);
  row("  OCR (+queue, sign)", ocr);
  row("  request (reply, parse)", request);
  row("  display (send, paint)", display);
}

TEST_F(LiveBench, IdleCpu) {
  size_t requests = 0;
  int64_t shown = 0, displayed = 0;
  std::string q;
  ASSERT_TRUE(ShowAndWait(1, requests, shown, displayed, q));
  live::Wait(2000);  // the engine settles on the unchanged text
  const DWORD pid = client_.Run().ProcessId();
  const std::vector<std::string> log = RawLog(client_.Run());
  const DWORD ui = GetWindowThreadProcessId(client_.Main(), nullptr);
  const DWORD capture = ThreadOf(log, "capture thread in");
  const DWORD worker = ThreadOf(log, "task thread in");
  const int seconds = std::getenv("ZAVORA_BENCH_SECONDS") ? std::atoi(std::getenv("ZAVORA_BENCH_SECONDS")) : 60;
  std::vector<ThreadCpu> before = ThreadTimes(pid);
  const double serverBefore = WineserverCpuMs();
  const int64_t start = kr::NowMs();
  live::Wait(seconds * 1000);
  const double wall = static_cast<double>(kr::NowMs() - start);
  std::vector<ThreadCpu> after = ThreadTimes(pid);
  const double serverAfter = WineserverCpuMs();
  double all = 0, captureMs = 0, workerMs = 0, uiMs = 0, otherMs = 0;
  for (const ThreadCpu& a : after) {
    double b = 0;
    for (const ThreadCpu& x : before) {
      if (x.id == a.id) b = x.ms;
    }
    double d = a.ms - b;
    all += d;
    if (a.id == capture) captureMs += d;
    else if (a.id == worker) workerMs += d;
    else if (a.id == ui) uiMs += d;
    else otherMs += d;
  }
  std::printf("bench: CPU over %.1f s with the text unchanged, %% of one core\n", wall / 1000);
  std::printf("bench:   client total %6.2f %%\n", 100 * all / wall);
  std::printf("bench:     capture    %6.2f %%\n", 100 * captureMs / wall);
  std::printf("bench:     worker     %6.2f %% (OCR threads of the worker count as other)\n",
              100 * workerMs / wall);
  std::printf("bench:     UI         %6.2f %%\n", 100 * uiMs / wall);
  std::printf("bench:     other      %6.2f %%\n", 100 * otherMs / wall);
  if (serverBefore >= 0 && serverAfter >= 0) {
    std::printf("bench:   wineserver   %6.2f %%\n", 100 * (serverAfter - serverBefore) / wall);
  }
  std::printf("bench:   translation requests meanwhile: %zu\n", live::TranslateTexts().size() - requests);
}

struct Usage {
  SIZE_T rss;
  long gdi, windows, handles;  // -1: not to be had here
};

// Handles of one process from the system's handle table (GetProcessHandleCount of another
// process gives nothing under Wine).
long HandleCount(DWORD pid) {
  using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  struct Entry {
    ULONG ownerPid;
    BYTE type;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  std::vector<char> buf(1 << 20);
  for (int tries = 0; tries < 8; ++tries) {
    ULONG needed = 0;
    LONG status = query(16 /* SystemHandleInformation */, buf.data(),
                        static_cast<ULONG>(buf.size()), &needed);
    if (status == 0) {
      ULONG count = *reinterpret_cast<ULONG*>(buf.data());
      const Entry* e = reinterpret_cast<const Entry*>(buf.data() + sizeof(void*));
      long n = 0;
      for (ULONG i = 0; i < count; ++i) n += e[i].ownerPid == pid;
      return n;
    }
    buf.resize(buf.size() * 2);
  }
  return -1;
}

// Windows of the process, top-level and child: the USER objects it can make.
long WindowCount(DWORD pid) {
  struct Args {
    DWORD pid;
    long n;
  } args = {pid, 0};
  EnumWindows(
      [](HWND wnd, LPARAM p) -> BOOL {
        auto* a = reinterpret_cast<Args*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(wnd, &owner);
        if (owner != a->pid) return TRUE;
        ++a->n;
        EnumChildWindows(
            wnd, [](HWND, LPARAM q) -> BOOL { ++*reinterpret_cast<long*>(q); return TRUE; },
            reinterpret_cast<LPARAM>(&a->n));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&args));
  return args.n;
}

Usage UsageOf(DWORD pid) {
  Usage u = {};
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(p, &pmc, sizeof pmc)) u.rss = pmc.WorkingSetSize;
  // A stub that answers 0 under Wine; a real count on Windows.
  DWORD gdi = GetGuiResources(p, GR_GDIOBJECTS);
  u.gdi = gdi ? static_cast<long>(gdi) : -1;
  CloseHandle(p);
  u.windows = WindowCount(pid);
  u.handles = HandleCount(pid);
  return u;
}

TEST_F(LiveBench, Soak) {
  const double minutes = std::getenv("ZAVORA_SOAK_MINUTES") ? std::atof(std::getenv("ZAVORA_SOAK_MINUTES")) : 15;
  const DWORD pid = client_.Run().ProcessId();
  size_t requests = 0;
  int64_t shown = 0, displayed = 0;
  std::string q;
  ASSERT_TRUE(ShowAndWait(0, requests, shown, displayed, q));
  auto print = [](const char* when, const Usage& u) {
    std::printf("bench: %-6s RSS %8.1f MB  GDI objects %5ld  windows %4ld  handles %5ld\n",
                when, u.rss / 1048576.0, u.gdi, u.windows, u.handles);
    std::fflush(stdout);
  };
  // Warm-up: the first sentences load the engine and fill the caches.
  for (int i = 1; i <= 5; ++i) ShowAndWait(i, requests, shown, displayed, q);
  const Usage start = UsageOf(pid);
  print("start", start);
  const int64_t end = kr::NowMs() + static_cast<int64_t>(minutes * 60000);
  int i = 6;
  int missed = 0;
  while (kr::NowMs() < end) {
    if (!ShowAndWait(i++, requests, shown, displayed, q)) ++missed;
    live::Wait(2000);
    if (i % 60 == 0) print("now", UsageOf(pid));
  }
  print("end", UsageOf(pid));
  std::printf("bench: sentences %d, translation requests %zu, missed %d\n", i - 1, requests, missed);
}

}  // namespace
