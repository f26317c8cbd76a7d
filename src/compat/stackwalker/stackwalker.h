#pragma once
// Our own call-stack printer over DbgHelp (loaded at run time): symbol set-up, the loaded
// modules and one line per frame, each delivered as text to OnOutput. Derive and override
// OnOutput to send the lines somewhere; the other callbacks format and forward to it.

#include <windows.h>

#include <string>

class StackWalker {
 public:
  enum Options : unsigned {
    kRetrieveSymbol = 0x01,       // function name of each frame
    kRetrieveLine = 0x02,         // source file and line of each frame
    kRetrieveModuleInfo = 0x04,   // module name of each frame
    kRetrieveFileVersion = 0x08,  // file version of each loaded module
    kSymbolSearchPath = 0x10,     // current and exe folder, _NT_SYMBOL_PATH, the system folders
    kOptionsAll = 0x1F,
  };

  struct Module {
    std::string image;        // full path
    std::string name;         // base name
    DWORD64 base = 0;
    DWORD size = 0;
    DWORD loadError = 0;      // 0 when DbgHelp took the module
    std::string symbolType;   // kind of symbols DbgHelp found ("-" when not asked)
    std::string fileVersion;  // "a.b.c.d", empty when unknown or not asked
  };

  struct Frame {
    int index = 0;
    DWORD64 pc = 0;
    std::string module;    // empty when unknown
    std::string function;  // empty when unknown
    DWORD64 offset = 0;    // pc minus the function's start
    std::string file;      // empty when unknown
    DWORD line = 0;
  };

  // Walks threads of the process `process` (id `processId`).
  StackWalker(DWORD processId, HANDLE process, unsigned options = kOptionsAll);
  // Walks threads of the current process.
  explicit StackWalker(unsigned options = kOptionsAll);
  virtual ~StackWalker();

  StackWalker(const StackWalker&) = delete;
  StackWalker& operator=(const StackWalker&) = delete;

  // Prints the call stack of `thread`. With `context` (e.g. an exception's registers) the walk
  // starts there; without it the current thread starts at the caller and another thread is
  // suspended while its registers are read. False when DbgHelp is missing or the walk could
  // not start.
  bool ShowCallstack(HANDLE thread = GetCurrentThread(), const CONTEXT* context = nullptr);

 protected:
  virtual void OnSymInit(LPCSTR searchPath, DWORD symOptions, LPCSTR userName);
  virtual void OnLoadModule(const Module& module);
  virtual void OnCallstackEntry(const Frame& frame);
  virtual void OnDbgHelpErr(LPCSTR function, DWORD lastError, DWORD64 address);
  virtual void OnOutput(LPCSTR text);

 private:
  struct Api;

  bool Init();
  std::string SearchPath() const;
  void LoadModules();
  void Resolve(DWORD64 pc, bool isReturnAddress, Frame& frame);

  DWORD processId_;
  HANDLE process_;
  unsigned options_;
  Api* api_ = nullptr;
  bool initDone_ = false;
  bool initOk_ = false;
};
