/*
 * Walks the stack of a thread on x64 Windows with DbgHelp, which is loaded at run time, and
 * reports each frame as a line of text. The first ShowCallstack runs Init, which binds the DbgHelp
 * functions, starts a symbol session for the process and registers its modules; later calls reuse
 * that session. Each address that StackWalk64 yields goes through Resolve, which fills a Frame as
 * far as the options ask, and then to OnCallstackEntry. Modules, errors and frames are formatted
 * by their own On... methods, which all end in OnOutput.
 */
#include "compat/stackwalker/stackwalker.h"

#include <dbghelp.h>
#include <tlhelp32.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kMaxFrames = 256;
constexpr DWORD kMaxNameLen = 1024;

// Leaves fn null when the export is missing. Init depends on this for the optional functions, and
// Resolve tests symFromAddr to choose its path.
template <typename Fn>
bool Lookup(HMODULE dll, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  return fn != nullptr;
}

const char* SymTypeName(SYM_TYPE type) {
  switch (type) {
    case SymNone: return "none";
    case SymCoff: return "COFF";
    case SymCv: return "CV";
    case SymPdb: return "PDB";
    case SymExport: return "exports";
    case SymDeferred: return "deferred";
    case SymSym: return "SYM";
    case SymDia: return "DIA";
    case SymVirtual: return "virtual";
    default: return "?";
  }
}

// Gives an empty string when the image has no version resource or it can't be read, and
// OnLoadModule then leaves the version out.
std::string FileVersion(const char* image) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(image, &handle);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(image, 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The root block "\\" holds the fixed version numbers, and the pointer returned points into
  // data, so data must outlive its use.
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) || !fixed ||
      len < sizeof(*fixed)) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  return text;
}

// DbgHelp's narrow functions take the ANSI code page.
std::string Narrow(const wchar_t* text) {
  // With a length of -1 the count includes the terminator: L"abc" gives 4, while 1 means an empty
  // text and 0 a failure. The buffer is therefore filled at n and then cut to n - 1.
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

// GCC's DWARF may hand out linkage names; show them the way the source spells them.
std::string Demangle(const char* name) {
  if (std::strncmp(name, "_Z", 2) != 0) return name;
  int status = 0;
  // The demangler allocates its result with malloc, so it is copied and then released with free. A
  // name that can't be demangled is returned as it came.
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string out = plain;
  std::free(plain);
  return out;
}

}  // namespace

// DbgHelp's entry points, typed from its header through decltype, which doesn't link against the
// library. The pointers are usable only after Init has returned true: its chain of lookups stops
// at the first missing function and leaves the rest null.
struct StackWalker::Api {
  HMODULE dll = nullptr;
  decltype(&SymInitialize) symInitialize = nullptr;
  decltype(&SymCleanup) symCleanup = nullptr;
  decltype(&SymGetOptions) symGetOptions = nullptr;
  decltype(&SymSetOptions) symSetOptions = nullptr;
  decltype(&SymGetSearchPath) symGetSearchPath = nullptr;
  decltype(&SymLoadModule64) symLoadModule64 = nullptr;
  decltype(&SymGetModuleInfo64) symGetModuleInfo64 = nullptr;
  decltype(&StackWalk64) stackWalk64 = nullptr;
  decltype(&SymFunctionTableAccess64) symFunctionTableAccess64 = nullptr;
  decltype(&SymGetModuleBase64) symGetModuleBase64 = nullptr;
  decltype(&SymFromAddr) symFromAddr = nullptr;                  // optional (newer DbgHelp)
  decltype(&SymGetSymFromAddr64) symGetSymFromAddr64 = nullptr;  // fallback
  decltype(&SymGetLineFromAddr64) symGetLineFromAddr64 = nullptr;
};

StackWalker::StackWalker(DWORD processId, HANDLE process, unsigned options)
    : processId_(processId), process_(process), options_(options) {}

StackWalker::StackWalker(unsigned options)
    : StackWalker(GetCurrentProcessId(), GetCurrentProcess(), options) {}

// The order matters: symCleanup points into the DLL, so the session must end before the library is
// freed. initOk_ tells whether a session was opened; after a failed Init there may be only a
// library, or only the table, to give back.
StackWalker::~StackWalker() {
  if (api_) {
    if (initOk_) api_->symCleanup(process_);
    if (api_->dll) FreeLibrary(api_->dll);
    delete api_;
  }
}

// Does its work once. initDone_ is set before the first step that can fail, so a failed attempt
// isn't repeated and later calls just return false; whatever was acquired stays in api_ for the
// destructor.
bool StackWalker::Init() {
  if (initDone_) return initOk_;
  initDone_ = true;
  api_ = new (std::nothrow) Api;
  if (!api_) return false;

  // From the system folder only: a dbghelp.dll planted beside the executable is not taken.
  wchar_t path[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  // The 16 spare characters leave room for "\\dbghelp.dll", which is 12 characters and a
  // terminator. A result of MAX_PATH or more means the folder didn't fit.
  if (n == 0 || n >= MAX_PATH - 16) {
    OnDbgHelpErr("GetSystemDirectoryW", GetLastError(), 0);
    return false;
  }
  wcscat(path, L"\\dbghelp.dll");
  api_->dll = LoadLibraryW(path);
  if (!api_->dll) {
    OnDbgHelpErr("LoadLibrary dbghelp.dll", GetLastError(), 0);
    return false;
  }
  HMODULE d = api_->dll;
  bool ok = Lookup(d, "SymInitialize", api_->symInitialize) &&
            Lookup(d, "SymCleanup", api_->symCleanup) &&
            Lookup(d, "SymGetOptions", api_->symGetOptions) &&
            Lookup(d, "SymSetOptions", api_->symSetOptions) &&
            Lookup(d, "SymGetSearchPath", api_->symGetSearchPath) &&
            Lookup(d, "SymLoadModule64", api_->symLoadModule64) &&
            Lookup(d, "SymGetModuleInfo64", api_->symGetModuleInfo64) &&
            Lookup(d, "StackWalk64", api_->stackWalk64) &&
            Lookup(d, "SymFunctionTableAccess64", api_->symFunctionTableAccess64) &&
            Lookup(d, "SymGetModuleBase64", api_->symGetModuleBase64) &&
            Lookup(d, "SymGetLineFromAddr64", api_->symGetLineFromAddr64);
  // Either of these two is enough to name symbols, so they are looked up outside the required
  // chain, and only the lack of both is an error.
  Lookup(d, "SymFromAddr", api_->symFromAddr);
  Lookup(d, "SymGetSymFromAddr64", api_->symGetSymFromAddr64);
  if (!ok || (!api_->symFromAddr && !api_->symGetSymFromAddr64)) {
    OnDbgHelpErr("GetProcAddress", GetLastError(), 0);
    return false;
  }

  std::string searchPath = SearchPath();
  // FALSE keeps DbgHelp from enumerating the process's modules itself; LoadModules registers them
  // below. An empty search path is passed as null, which selects DbgHelp's default path.
  if (!api_->symInitialize(process_, searchPath.empty() ? nullptr : searchPath.c_str(), FALSE)) {
    OnDbgHelpErr("SymInitialize", GetLastError(), 0);
    return false;
  }
  initOk_ = true;

  DWORD symOptions = api_->symGetOptions();
  // Set before LoadModules, so that the options already hold when modules are registered. With
  // deferred loads, a module's symbols are read only when first needed, and its type may be listed
  // as "deferred".
  symOptions |= SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_DEFERRED_LOADS;
  if (options_ & kRetrieveLine) symOptions |= SYMOPT_LOAD_LINES;
  if (options_ & kRetrieveSymbol) symOptions |= SYMOPT_UNDNAME;
  symOptions = api_->symSetOptions(symOptions);

  char actualPath[4096] = {};
  if (!api_->symGetSearchPath(process_, actualPath, sizeof(actualPath))) {
    OnDbgHelpErr("SymGetSearchPath", GetLastError(), 0);
  }
  char user[256] = {};
  DWORD userLen = sizeof(user);
  if (!GetUserNameA(user, &userLen)) user[0] = '\0';
  OnSymInit(actualPath, symOptions, user);

  LoadModules();
  return true;
}

// Builds a list separated by semicolons, in search order: ".", the current directory, the
// program's folder, the two symbol variables, then the Windows folder and its system32. Variables
// that are unset, empty or too long for the buffer are skipped. Without kSymbolSearchPath the
// result is empty.
std::string StackWalker::SearchPath() const {
  if (!(options_ & kSymbolSearchPath)) return {};
  std::string path = ".";
  auto add = [&path](const char* part) {
    if (part && *part) {
      path += ';';
      path += part;
    }
  };
  char buf[4096];
  if (GetCurrentDirectoryA(sizeof(buf), buf) > 0) add(buf);
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  if (n > 0 && n < sizeof(buf)) {
    char* slash = std::strrchr(buf, '\\');
    if (slash) *slash = '\0';
    add(buf);
  }
  const char* vars[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"};
  for (const char* var : vars) {
    n = GetEnvironmentVariableA(var, buf, sizeof(buf));
    if (n > 0 && n < sizeof(buf)) add(buf);
  }
  n = GetEnvironmentVariableA("SYSTEMROOT", buf, sizeof(buf));
  // The margin of 16 makes room for "\\system32", appended in place after the plain folder has
  // been added.
  if (n > 0 && n < sizeof(buf) - 16) {
    add(buf);
    std::strcat(buf, "\\system32");
    add(buf);
  }
  return path;
}

// Registers every module of the snapshot with DbgHelp and reports it through OnLoadModule, even if
// its symbols failed to load. The snapshot is taken by processId_ and the symbols are registered
// under process_, so both must name the same process. If no snapshot can be had, Init still
// succeeds and the walk goes on without these modules.
void StackWalker::LoadModules() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId_);
  if (snap == INVALID_HANDLE_VALUE) {
    OnDbgHelpErr("CreateToolhelp32Snapshot", GetLastError(), 0);
    return;
  }
  MODULEENTRY32W entry;
  // Module32FirstW fails unless dwSize has been set.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snap, &entry); more; more = Module32NextW(snap, &entry)) {
    Module m;
    m.image = Narrow(entry.szExePath);
    m.name = Narrow(entry.szModule);
    m.base = reinterpret_cast<DWORD64>(entry.modBaseAddr);
    m.size = entry.modBaseSize;
    // SymLoadModule64 also returns 0 for a module that is already loaded, but with a last error of
    // ERROR_SUCCESS, so loadError stays 0 and the module counts as loaded.
    if (!api_->symLoadModule64(process_, nullptr, m.image.c_str(), m.name.c_str(), m.base,
                               m.size)) {
      m.loadError = GetLastError();
    }
    m.symbolType = "-";
    if (m.loadError == 0 && (options_ & kRetrieveModuleInfo)) {
      IMAGEHLP_MODULE64 info;
      std::memset(&info, 0, sizeof(info));
      info.SizeOfStruct = sizeof(info);
      if (api_->symGetModuleInfo64(process_, m.base, &info)) {
        m.symbolType = SymTypeName(info.SymType);
      } else {
        OnDbgHelpErr("SymGetModuleInfo64", GetLastError(), m.base);
      }
    }
    if (options_ & kRetrieveFileVersion) m.fileVersion = FileVersion(m.image.c_str());
    OnLoadModule(m);
  }
  CloseHandle(snap);
}

// Fills only what the options ask for and what DbgHelp knows; the other fields keep their
// defaults, which OnCallstackEntry shows as "?" or leaves out. A missing line or module isn't
// reported as an error, while a missing symbol is.
void StackWalker::Resolve(DWORD64 pc, bool isReturnAddress, Frame& frame) {
  // A return address points behind the call; its line is the call's.
  DWORD64 at = isReturnAddress && pc > 0 ? pc - 1 : pc;
  if (options_ & kRetrieveSymbol) {
    if (api_->symFromAddr) {
      // SYMBOL_INFO ends in a name array that runs on past the struct, so the buffer adds
      // kMaxNameLen bytes for it; MaxNameLen tells DbgHelp how much it may write.
      alignas(SYMBOL_INFO) char buf[sizeof(SYMBOL_INFO) + kMaxNameLen];
      std::memset(buf, 0, sizeof(buf));
      auto* sym = reinterpret_cast<SYMBOL_INFO*>(buf);
      sym->SizeOfStruct = sizeof(SYMBOL_INFO);
      sym->MaxNameLen = kMaxNameLen;
      DWORD64 displacement = 0;
      if (api_->symFromAddr(process_, at, &displacement, sym)) {
        frame.function = Demangle(sym->Name);
        // Measured from pc and not from the address looked up: for a return address 0x1010 in a
        // function at 0x1000, the lookup uses 0x100f but the offset is 0x10.
        frame.offset = pc - sym->Address;
      } else {
        OnDbgHelpErr("SymFromAddr", GetLastError(), pc);
      }
    } else {
      alignas(IMAGEHLP_SYMBOL64) char buf[sizeof(IMAGEHLP_SYMBOL64) + kMaxNameLen];
      std::memset(buf, 0, sizeof(buf));
      auto* sym = reinterpret_cast<IMAGEHLP_SYMBOL64*>(buf);
      sym->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
      sym->MaxNameLength = kMaxNameLen;
      DWORD64 displacement = 0;
      if (api_->symGetSymFromAddr64(process_, at, &displacement, sym)) {
        frame.function = Demangle(sym->Name);
        frame.offset = pc - sym->Address;
      } else {
        OnDbgHelpErr("SymGetSymFromAddr64", GetLastError(), pc);
      }
    }
  }
  if (options_ & kRetrieveLine) {
    IMAGEHLP_LINE64 line;
    std::memset(&line, 0, sizeof(line));
    line.SizeOfStruct = sizeof(line);
    DWORD displacement = 0;
    if (api_->symGetLineFromAddr64(process_, at, &displacement, &line)) {
      frame.file = line.FileName ? line.FileName : "";
      frame.line = line.LineNumber;
    }
  }
  if (options_ & kRetrieveModuleInfo) {
    IMAGEHLP_MODULE64 info;
    std::memset(&info, 0, sizeof(info));
    info.SizeOfStruct = sizeof(info);
    if (api_->symGetModuleInfo64(process_, pc, &info)) frame.module = info.ModuleName;
  }
}

// Takes its starting registers from the given context, from the calling thread itself, or from
// another thread that it suspends for the length of the walk. Returns false if Init fails or the
// registers can't be read; true says only that the walk ran, even if it gave no frame.
bool StackWalker::ShowCallstack(HANDLE thread, const CONTEXT* context) {
  if (!Init()) return false;

  CONTEXT ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  bool suspended = false;
  // GetCurrentThread returns a pseudo handle, so a real handle to the calling thread is recognised
  // by its id. Without this check the thread would suspend itself and never get to resume.
  bool self = thread == GetCurrentThread() ||
              GetThreadId(thread) == GetCurrentThreadId();
  if (context) {
    // Works on a copy, because StackWalk64 may change the context as it unwinds.
    ctx = *context;
  } else if (self) {
    RtlCaptureContext(&ctx);
  } else {
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
      OnDbgHelpErr("SuspendThread", GetLastError(), 0);
      return false;
    }
    suspended = true;
    // ContextFlags must say which registers are wanted before the call. CONTEXT_FULL covers Rip,
    // Rsp and Rbp, which start the walk, and the integer registers that unwinding restores.
    ctx.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &ctx)) {
      OnDbgHelpErr("GetThreadContext", GetLastError(), 0);
      // Each exit after a successful suspend must resume the thread, or it would stay stopped.
      ResumeThread(thread);
      return false;
    }
  }

  STACKFRAME64 sf;
  std::memset(&sf, 0, sizeof(sf));
  // The first StackWalk64 call starts from these three addresses; later calls carry on from what
  // the previous one left in sf and ctx.
  sf.AddrPC.Offset = ctx.Rip;
  sf.AddrPC.Mode = AddrModeFlat;
  sf.AddrFrame.Offset = ctx.Rbp;
  sf.AddrFrame.Mode = AddrModeFlat;
  sf.AddrStack.Offset = ctx.Rsp;
  sf.AddrStack.Mode = AddrModeFlat;

  for (int i = 0; i < kMaxFrames; ++i) {
    // StackWalk64 returns FALSE at the end of the stack as well as on errors.
    if (!api_->stackWalk64(IMAGE_FILE_MACHINE_AMD64, process_, thread, &sf, &ctx, nullptr,
                           api_->symFunctionTableAccess64, api_->symGetModuleBase64, nullptr)) {
      break;
    }
    if (sf.AddrPC.Offset == 0) break;
    // A frame that returns to its own address would make the walk repeat itself, so it ends here;
    // kMaxFrames bounds longer cycles.
    if (sf.AddrPC.Offset == sf.AddrReturn.Offset) {
      OnDbgHelpErr("StackWalk64 endless callstack", 0, sf.AddrPC.Offset);
      break;
    }
    Frame frame;
    frame.index = i;
    frame.pc = sf.AddrPC.Offset;
    // The first frame of an exception context is the faulting instruction itself.
    Resolve(frame.pc, i > 0 || !context, frame);
    OnCallstackEntry(frame);
  }
  if (suspended) ResumeThread(thread);
  return true;
}

void StackWalker::OnSymInit(LPCSTR searchPath, DWORD symOptions, LPCSTR userName) {
  std::string text = "symbols: search path \"";
  text += searchPath ? searchPath : "";
  // Only the fixed text and the number go through the small buffer; path and user name are
  // appended to the string, so their length doesn't matter.
  char tail[128];
  std::snprintf(tail, sizeof(tail), "\", options 0x%lx, user \"",
                static_cast<unsigned long>(symOptions));
  text += tail;
  text += userName ? userName : "";
  text += "\"";
  OnOutput(text.c_str());
}

void StackWalker::OnLoadModule(const Module& m) {
  char head[160];
  std::snprintf(head, sizeof(head), "module %s at 0x%016llx, %lu bytes, ", m.name.c_str(),
                static_cast<unsigned long long>(m.base), static_cast<unsigned long>(m.size));
  std::string text = head;
  if (m.loadError != 0) {
    text += "not loaded (error " + std::to_string(m.loadError) + ")";
  } else {
    text += "symbols " + m.symbolType;
  }
  if (!m.fileVersion.empty()) text += ", version " + m.fileVersion;
  text += ": " + m.image;
  OnOutput(text.c_str());
}

void StackWalker::OnCallstackEntry(const Frame& f) {
  char head[64];
  std::snprintf(head, sizeof(head), "#%02d 0x%016llx ", f.index,
                static_cast<unsigned long long>(f.pc));
  std::string text = head;
  text += f.module.empty() ? "?" : f.module;
  text += '!';
  if (f.function.empty()) {
    text += '?';
  } else {
    char offset[32];
    std::snprintf(offset, sizeof(offset), "+0x%llx", static_cast<unsigned long long>(f.offset));
    text += f.function + offset;
  }
  if (!f.file.empty()) text += " (" + f.file + ":" + std::to_string(f.line) + ")";
  OnOutput(text.c_str());
}

void StackWalker::OnDbgHelpErr(LPCSTR function, DWORD lastError, DWORD64 address) {
  char text[512];
  std::snprintf(text, sizeof(text), "error: %s failed, last error %lu, address 0x%016llx",
                function, static_cast<unsigned long>(lastError),
                static_cast<unsigned long long>(address));
  OnOutput(text);
}

// The formatters above pass their text without a line break at the end, and none is added here.
void StackWalker::OnOutput(LPCSTR text) { OutputDebugStringA(text); }
