#pragma once
// Desktop captures kept as test artifacts: 24-bit BMP files in the folder named by
// ZAVORA_ARTIFACT_DIR (a Unix path under Wine; the current folder when it is not set).

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test {

// The desktop's pixels in `area` (screen coordinates) as a bottom-up 24-bit DIB.
class Capture {
 public:
  explicit Capture(RECT area) : area_(area) {
    w_ = area.right - area.left;
    h_ = area.bottom - area.top;
    stride_ = (w_ * 3 + 3) & ~3;
    bits_.resize(static_cast<size_t>(stride_) * (h_ > 0 ? h_ : 0));
    if (w_ <= 0 || h_ <= 0) return;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = Info();
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (mem && bmp) {
      HGDIOBJ old = SelectObject(mem, bmp);
      ok_ = BitBlt(mem, 0, 0, w_, h_, screen, area.left, area.top, SRCCOPY | CAPTUREBLT) != FALSE;
      GdiFlush();
      if (ok_) memcpy(bits_.data(), bits, bits_.size());
      SelectObject(mem, old);
    }
    if (bmp) DeleteObject(bmp);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
  }

  bool ok() const { return ok_; }
  // The colour at a screen point inside the area.
  COLORREF At(POINT screen) const {
    int x = screen.x - area_.left, y = screen.y - area_.top;
    if (!ok_ || x < 0 || y < 0 || x >= w_ || y >= h_) return CLR_INVALID;
    const BYTE* p = reinterpret_cast<const BYTE*>(bits_.data()) + (h_ - 1 - y) * stride_ + x * 3;
    return RGB(p[2], p[1], p[0]);
  }
  // Writes the capture as `name` into the artifacts folder; the path, empty on failure.
  std::wstring Save(const std::wstring& name) const {
    if (!ok_) return std::wstring();
    std::wstring dir = L".";
    wchar_t env[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ZAVORA_ARTIFACT_DIR", env, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      dir = env;
      if (dir[0] == L'/') dir = L"Z:" + dir;
      for (wchar_t& c : dir) {
        if (c == L'/') c = L'\\';
      }
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::wstring path = dir + L"\\" + name;
    BITMAPINFO bi = Info();
    BITMAPFILEHEADER bfh = {};
    bfh.bfType = 0x4D42;  // "BM"
    bfh.bfOffBits = sizeof bfh + sizeof bi.bmiHeader;
    bfh.bfSize = bfh.bfOffBits + static_cast<DWORD>(bits_.size());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    DWORD written = 0;
    bool ok = WriteFile(h, &bfh, sizeof bfh, &written, nullptr) &&
              WriteFile(h, &bi.bmiHeader, sizeof bi.bmiHeader, &written, nullptr) &&
              WriteFile(h, bits_.data(), static_cast<DWORD>(bits_.size()), &written, nullptr);
    CloseHandle(h);
    return ok ? path : std::wstring();
  }

 private:
  BITMAPINFO Info() const {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w_;
    bi.bmiHeader.biHeight = h_;  // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = static_cast<DWORD>(bits_.size());
    return bi;
  }

  RECT area_;
  int w_ = 0, h_ = 0, stride_ = 0;
  std::string bits_;
  bool ok_ = false;
};

inline RECT Desktop() {
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace test
