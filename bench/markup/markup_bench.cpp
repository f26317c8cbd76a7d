// Mark-up text layout and paint time by text length: a CTextUI given 10^3 to 10^6 characters of
// words, in a box of about three lines and in one of about thirty, one paint each; prints the
// milliseconds. Run it under Wine: bench/markup/run.sh [BUILD_DIR].
#include <windows.h>

#include <cstdio>
#include <string>

#include "test_util.h"

int main() {
  using namespace DuiLib;
  duitest::UseTestSkins();
  std::printf("%10s %8s %10s\n", "chars", "box px", "paint ms");
  for (int height : {60, 600}) {
    for (size_t chars : {1000u, 10000u, 100000u, 1000000u}) {
      std::wstring skin = L"<Window size='300,620'><VerticalLayout bkcolor='#FFFFFFFF'><Text name='t' "
                          L"height='" + std::to_wstring(height) + L"'/><Control/></VerticalLayout></Window>";
      duitest::TestWindow w(skin);
      if (!w.Open(100, 100)) return 1;
      std::wstring text;
      while (text.size() < chars) text += L"很长的服务消息 a long service message ";
      text.resize(chars);
      auto* control = static_cast<CTextUI*>(w.pm.FindControl(L"t"));
      ULONGLONG start = ::GetTickCount64();
      control->SetText(text.c_str());
      ::InvalidateRect(w.GetHWND(), nullptr, TRUE);
      ::UpdateWindow(w.GetHWND());
      std::printf("%10zu %8d %10llu\n", chars, height, ::GetTickCount64() - start);
      std::fflush(stdout);
      ::DestroyWindow(w.GetHWND());
    }
  }
  return 0;
}
