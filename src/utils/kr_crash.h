#pragma once
// Crash reporting: the process's unhandled-exception filter writes log\exception.dmp and the
// crashing thread's call stack into the log, then ends the process with a message box.

#include <windows.h>

#include "compat/stackwalker/stackwalker.h"

// Breakpoints (int3) are logged and stepped over; every other exception is fatal.
LONG WINAPI ExceptionFilter(EXCEPTION_POINTERS* exception);

// Starts the thread that will write a crash report and loads DbgHelp, so that a crash while the
// crashing thread holds the loader lock can still be reported. Without it the filter reports on
// the crashing thread, which after a stack overflow has too little stack left.
void PrepareCrashReport();

// Makes every later SetUnhandledExceptionFilter call in this process a no-op that returns null,
// so the filter installed before stays in force whatever a library tries.
void PreventExceptionFilter();

// Sends the stack walker's lines to the log as errors.
class StackWalkerToLog : public StackWalker {
 public:
  using StackWalker::StackWalker;

 protected:
  void OnOutput(LPCSTR text) override;
};
