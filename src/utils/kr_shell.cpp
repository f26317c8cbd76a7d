/*
 * Opens an address by calling ShellExecute on an automation object that lives in the desktop
 * shell's process. The code finds the desktop window through the list of shell windows, walks from
 * its browser to its active view, and from the view's background object to the application object.
 * A failing step ends the walk with its HRESULT, which reaches the public function and becomes
 * false.
 */
#include "utils/kr_shell.h"

#include <windows.h>

#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "utils/kr_com.h"
#include "utils/kr_log.h"

namespace {

using kr::ComPtr;

class Bstr {
 public:
  // SysAllocString returns null when memory runs out, and SysFreeString accepts null.
  explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

// COM for this call, unless the thread already has it (in either model).
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // S_FALSE, for a thread that already had COM in this model, counts as success and must be
    // balanced too. RPC_E_CHANGED_MODE added no initialization, so there is nothing to undo.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// The automation object of the desktop's folder view, which lives in the shell's process.
HRESULT DesktopShellDispatch(IShellDispatch2** out) {
  ComPtr<IShellWindows> windows;
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                IID_IShellWindows, windows.out());
  if (FAILED(hr)) return hr;
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  VARIANT empty;
  VariantInit(&empty);
  long hwnd = 0;
  ComPtr<IDispatch> desktop;
  hr = windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH,
                             desktop.put());
  // A success code other than S_OK, or a null object, becomes E_NOINTERFACE; otherwise the
  // caller's FAILED test would let it through.
  if (hr != S_OK || !desktop.get()) return FAILED(hr) ? hr : E_NOINTERFACE;
  ComPtr<IServiceProvider> provider;
  hr = desktop->QueryInterface(IID_IServiceProvider, provider.out());
  if (FAILED(hr)) return hr;
  ComPtr<IShellBrowser> browser;
  hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out());
  if (FAILED(hr)) return hr;
  ComPtr<IShellView> view;
  hr = browser->QueryActiveShellView(view.put());
  if (FAILED(hr) || !view.get()) return FAILED(hr) ? hr : E_NOINTERFACE;
  ComPtr<IDispatch> background;
  hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out());
  if (FAILED(hr)) return hr;
  ComPtr<IShellFolderViewDual> folderView;
  hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.out());
  if (FAILED(hr)) return hr;
  // Creating the Shell object directly would give one inside this process, and the browser would
  // then start with this process's rights.
  ComPtr<IDispatch> application;
  hr = folderView->get_Application(application.put());
  if (FAILED(hr) || !application.get()) return FAILED(hr) ? hr : E_NOINTERFACE;
  // QueryInterface adds the reference that the caller then has to release.
  return application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(out));
}

HRESULT OpenThroughShell(const std::wstring& url) {
  // Declared before the interface pointer because locals are destroyed in reverse order: the
  // pointer has to go before CoUninitialize runs.
  ComScope com;
  if (!com.ok()) return com.hr();
  ComPtr<IShellDispatch2> shell;
  HRESULT hr = DesktopShellDispatch(shell.put());
  if (FAILED(hr)) return hr;
  Bstr file(url.c_str());
  Bstr verb(L"open");
  // The empty variants stand for omitted arguments. None is cleared here, since the string in
  // operation belongs to verb, and VariantClear would free it a second time.
  VARIANT args, dir, operation, show;
  VariantInit(&args);
  VariantInit(&dir);
  VariantInit(&operation);
  operation.vt = VT_BSTR;
  operation.bstrVal = verb.get();
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  return shell->ShellExecute(file.get(), args, dir, operation, show);
}

}  // namespace

namespace kr {

bool OpenThroughDesktopShell(const std::wstring& url) {
  HRESULT hr = OpenThroughShell(url);
  // Success means that the shell took the call, not that a page has appeared.
  if (SUCCEEDED(hr)) {
    LOG_INFO("page opened through the desktop shell");
    return true;
  }
  LOG_INFO("the desktop shell cannot open pages (0x{:x}), opening with ShellExecuteW",
           static_cast<unsigned long>(hr));
  return false;
}

}  // namespace kr
