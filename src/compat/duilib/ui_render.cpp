#include "compat/duilib/ui_render.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>

#include "compat/duilib/ui_manager.h"
#include "utils/kr_com.h"
#include "utils/kr_log.h"

namespace DuiLib {

namespace {

// Selects an object into a DC for one scope.
class SelectGuard {
 public:
  SelectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  // Has to run before the DC or the selected object is deleted, so declare the guard after both or
  // in an inner block.
  ~SelectGuard() { ::SelectObject(dc_, old_); }
  SelectGuard(const SelectGuard&) = delete;
  SelectGuard& operator=(const SelectGuard&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// Owns a memory DC. get() is null when creation failed, so callers test it before selecting
// anything.
class MemDc {
 public:
  explicit MemDc(HDC like) : dc_(::CreateCompatibleDC(like)) {}
  ~MemDc() {
    if (dc_) ::DeleteDC(dc_);
  }
  MemDc(const MemDc&) = delete;
  MemDc& operator=(const MemDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

using kr::ComPtr;

// Inverted rectangles count as empty too, which lets callers pass computed edges without checking
// their order.
bool IsEmptyRect(const RECT& rc) { return rc.right <= rc.left || rc.bottom <= rc.top; }

// Draws src (in the bitmap) onto dst. Where the scale is 1:1 both are first cut to the paint
// rectangle, which keeps full-screen images cheap to repaint in small pieces.
void Blit(HDC hDC, HDC memDC, RECT dst, RECT src, const RECT& rcPaint, bool bAlpha, BYTE uFade) {
  if (IsEmptyRect(dst) || IsEmptyRect(src)) return;
  if (dst.right - dst.left == src.right - src.left && dst.bottom - dst.top == src.bottom - src.top) {
    RECT cut;
    if (!::IntersectRect(&cut, &dst, &rcPaint)) return;
    // The source is trimmed by the same amounts as the target. With dst 0 to 100, src 200 to 300
    // and a paint range of 30 to 50, src becomes 230 to 250.
    src.left += cut.left - dst.left;
    src.top += cut.top - dst.top;
    src.right -= dst.right - cut.right;
    src.bottom -= dst.bottom - cut.bottom;
    dst = cut;
  } else {
    // A scaled image is only tested against the paint area and then drawn whole, because a cut
    // target edge need not fall on a whole source pixel.
    RECT tmp;
    if (!::IntersectRect(&tmp, &dst, &rcPaint)) return;
  }
  int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  int sw = src.right - src.left, sh = src.bottom - src.top;
  if (bAlpha || uFade < 255) {
    // uFade scales the whole image, and AC_SRC_ALPHA adds the per-pixel alpha. An opaque bitmap
    // leaves that flag out, so its alpha bytes are ignored.
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, uFade, static_cast<BYTE>(bAlpha ? AC_SRC_ALPHA : 0)};
    ::AlphaBlend(hDC, dst.left, dst.top, dw, dh, memDC, src.left, src.top, sw, sh, bf);
  } else if (dw == sw && dh == sh) {
    ::BitBlt(hDC, dst.left, dst.top, dw, dh, memDC, src.left, src.top, SRCCOPY);
  } else {
    int old = ::SetStretchBltMode(hDC, COLORONCOLOR);
    ::StretchBlt(hDC, dst.left, dst.top, dw, dh, memDC, src.left, src.top, sw, sh, SRCCOPY);
    ::SetStretchBltMode(hDC, old);
  }
}

}  // namespace

void CRenderEngine::DrawColor(HDC hDC, const RECT& rc, DWORD color) {
  BYTE alpha = static_cast<BYTE>(color >> 24);
  if (alpha == 0 || IsEmptyRect(rc)) return;
  if (alpha == 255) {
    HBRUSH brush = ::CreateSolidBrush(ArgbToColorRef(color));
    ::FillRect(hDC, &rc, brush);
    ::DeleteObject(brush);
    return;
  }
  // One premultiplied pixel stretched over the rectangle: AlphaBlend also writes the alpha
  // channel of a 32-bit target, so the result can serve as an alpha image itself.
  BYTE* bits = nullptr;
  HBITMAP pixel = CreateARGB32Bitmap(hDC, 1, 1, &bits);
  if (!pixel) return;
  // AC_SRC_ALPHA expects premultiplied channels, stored as blue, green, red, alpha. For 0x80FF0000
  // alpha is 128 and red becomes 255 * 128 / 255 = 128.
  bits[0] = static_cast<BYTE>((color & 0xFF) * alpha / 255);
  bits[1] = static_cast<BYTE>(((color >> 8) & 0xFF) * alpha / 255);
  bits[2] = static_cast<BYTE>(((color >> 16) & 0xFF) * alpha / 255);
  bits[3] = alpha;
  MemDc mem(hDC);
  if (mem.get()) {
    // The guard lives in this inner block so that the bitmap is out of the DC before DeleteObject
    // is called on it.
    SelectGuard sel(mem.get(), pixel);
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::AlphaBlend(hDC, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, mem.get(), 0, 0, 1, 1,
                 bf);
  }
  ::DeleteObject(pixel);
}

void CRenderEngine::DrawBorder(HDC hDC, const RECT& rc, int nSize, DWORD color) {
  if (nSize <= 0 || (color >> 24) == 0) return;
  DrawColor(hDC, RECT{rc.left, rc.top, rc.right, rc.top + nSize}, color);
  DrawColor(hDC, RECT{rc.left, rc.bottom - nSize, rc.right, rc.bottom}, color);
  // The sides run only between the top and bottom strips. Otherwise a translucent colour would be
  // blended twice in the corners. For a height of 50 and a size of 2 they cover 2 to 48.
  DrawColor(hDC, RECT{rc.left, rc.top + nSize, rc.left + nSize, rc.bottom - nSize}, color);
  DrawColor(hDC, RECT{rc.right - nSize, rc.top + nSize, rc.right, rc.bottom - nSize}, color);
}

// A bad attribute value returns early and leaves out untouched. Unknown keys are skipped, and of
// repeated keys the last one counts.
bool CRenderEngine::ParseDrawInfo(LPCTSTR pStrImage, TDrawInfo* out) {
  TDrawInfo info;
  CDuiString text(pStrImage);
  // Without an equals sign the whole string is the image name, and the other fields keep their
  // defaults.
  if (text.Find(L'=') < 0) {
    info.sFile = text;
    *out = info;
    return !info.sFile.IsEmpty();
  }
  std::vector<std::pair<CDuiString, CDuiString>> attrs;
  if (!ParseAttributeList(pStrImage, &attrs)) return false;
  for (const auto& [key, value] : attrs) {
    bool ok = true;
    if (key == L"file" || key == L"res") {
      info.sFile = value;
    } else if (key == L"source") {
      ok = ParseRect(value, &info.rcSource);
    } else if (key == L"dest") {
      ok = ParseRect(value, &info.rcDest);
    } else if (key == L"scale9" || key == L"corner") {
      ok = ParseRect(value, &info.rcScale9);
    } else if (key == L"hole") {
      info.bHole = ParseBool(value);
    } else if (key == L"fade") {
      int fade = 255;
      // A value outside 0 to 255 rejects the whole description, so the narrowing cast below never
      // supplies a wrapped value to the caller.
      ok = ParseInt(value, &fade) && fade >= 0 && fade <= 255;
      info.uFade = static_cast<BYTE>(fade);
    }
    if (!ok) return false;
  }
  *out = info;
  return !info.sFile.IsEmpty();
}

namespace {

// The nine patches of a nine-patch draw (or the one of a plain draw): source corners are image
// pixels, destination corners device pixels.
struct Patch {
  RECT dst;
  RECT src;
};

std::vector<Patch> NinePatches(const RECT& s, const RECT& srcCorners, const RECT& d,
                               const RECT& dstCorners, bool bHole) {
  std::vector<Patch> out;
  // Corner widths may not exceed the image or the target; negative ones count as 0.
  auto clamp = [](LONG v, LONG limit) { return std::max<LONG>(0, std::min(v, limit)); };
  LONG sw = s.right - s.left, sh = s.bottom - s.top;
  LONG dw = d.right - d.left, dh = d.bottom - d.top;
  LONG l = clamp(srcCorners.left, sw), r = clamp(srcCorners.right, sw - l);
  LONG t = clamp(srcCorners.top, sh), b = clamp(srcCorners.bottom, sh - t);
  if (l == 0 && r == 0 && t == 0 && b == 0) {
    if (!bHole) out.push_back(Patch{d, s});
    return out;
  }
  // A corner that the image has keeps its destination size (scaled with the DPI).
  LONG dl = l ? clamp(dstCorners.left, dw) : 0, dr = r ? clamp(dstCorners.right, dw - dl) : 0;
  LONG dt = t ? clamp(dstCorners.top, dh) : 0, db = b ? clamp(dstCorners.bottom, dh - dt) : 0;
  LONG sx[4] = {s.left, s.left + l, s.right - r, s.right};
  LONG sy[4] = {s.top, s.top + t, s.bottom - b, s.bottom};
  LONG dx[4] = {d.left, d.left + dl, d.right - dr, d.right};
  LONG dy[4] = {d.top, d.top + dt, d.bottom - db, d.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (bHole && row == 1 && col == 1) continue;
      out.push_back(Patch{RECT{dx[col], dy[row], dx[col + 1], dy[row + 1]},
                          RECT{sx[col], sy[row], sx[col + 1], sy[row + 1]}});
    }
  }
  return out;
}

// Source taps of one output pixel along one axis.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Triangle filter as wide as one output pixel in the source: bilinear when growing, a mean of
// the covered pixels when shrinking. Taps outside the part are left out and the rest renormalised,
// so edges do not bleed in from neighbouring patches.
std::vector<Taps> AxisTaps(int srcStart, int srcLen, int dstLen) {
  std::vector<Taps> taps(static_cast<size_t>(dstLen));
  const double ratio = static_cast<double>(srcLen) / dstLen;
  const double support = std::max(1.0, ratio);
  for (int x = 0; x < dstLen; ++x) {
    double centre = srcStart + (x + 0.5) * ratio;
    int lo = std::max(srcStart, static_cast<int>(std::floor(centre - support)));
    int hi = std::min(srcStart + srcLen - 1, static_cast<int>(std::ceil(centre + support)));
    Taps& t = taps[static_cast<size_t>(x)];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double w = std::max(0.0, 1.0 - std::fabs(i + 0.5 - centre) / support);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {
      t.weights.assign(1, 1.0f);
      t.first = std::min(std::max(static_cast<int>(centre), srcStart), srcStart + srcLen - 1);
      continue;
    }
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return taps;
}

// The part of a 32-bit bitmap resampled to dw x dh; null when its pixels cannot be read.
HBITMAP Resample(HBITMAP bmp, const RECT& src, int dw, int dh) {
  BITMAP info = {};
  if (::GetObjectW(bmp, sizeof(info), &info) != sizeof(info) || info.bmBitsPixel != 32) {
    return nullptr;
  }
  const int sw = src.right - src.left, sh = src.bottom - src.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || src.left < 0 || src.top < 0 ||
      src.right > info.bmWidth || src.bottom > info.bmHeight) {
    return nullptr;
  }
  // Top-down copy of the whole bitmap, however it is stored.
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = info.bmWidth;
  bi.bmiHeader.biHeight = -info.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> copy(static_cast<size_t>(info.bmWidth) * info.bmHeight * 4);
  HDC screen = ::GetDC(nullptr);
  int lines = ::GetDIBits(screen, bmp, 0, static_cast<UINT>(info.bmHeight), copy.data(), &bi,
                          DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (lines != info.bmHeight) return nullptr;
  const BYTE* pixels = copy.data();
  const int stride = info.bmWidth * 4;
  std::vector<Taps> xs = AxisTaps(src.left, sw, dw);
  std::vector<Taps> ys = AxisTaps(src.top, sh, dh);
  // Rows first: every source row of the part, dw pixels wide.
  std::vector<float> rows(static_cast<size_t>(sh) * dw * 4);
  for (int y = 0; y < sh; ++y) {
    const BYTE* line = pixels + static_cast<size_t>(src.top + y) * stride;
    float* out = &rows[static_cast<size_t>(y) * dw * 4];
    for (int x = 0; x < dw; ++x) {
      const Taps& t = xs[static_cast<size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const BYTE* p = line + (t.first + static_cast<int>(k)) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
    }
  }
  BYTE* bits = nullptr;
  HBITMAP result = CRenderEngine::CreateARGB32Bitmap(nullptr, dw, dh, &bits);
  if (!result) return nullptr;
  for (int y = 0; y < dh; ++y) {
    const Taps& t = ys[static_cast<size_t>(y)];
    BYTE* out = bits + static_cast<size_t>(y) * dw * 4;
    for (int x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = &rows[(static_cast<size_t>(t.first - src.top + static_cast<int>(k)) * dw + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      int a = std::min(255, std::max(0, static_cast<int>(acc[3] + 0.5f)));
      for (int c = 0; c < 3; ++c) {
        // Premultiplied: no channel above the alpha.
        out[x * 4 + c] = static_cast<BYTE>(std::min(a, std::max(0, static_cast<int>(acc[c] + 0.5f))));
      }
      out[x * 4 + 3] = static_cast<BYTE>(a);
    }
  }
  return result;
}

// Up to this many pixels a resampled patch is kept; larger stretches (a dimming layer over the
// screen) are left to GDI.
const long kMaxScaledPixels = 1 << 20;
const size_t kMaxScaledPatches = 64;

HBITMAP ScaledPatch(const TImageInfo& image, const RECT& src, int dw, int dh) {
  for (const TScaledPatch& p : image.scaled) {
    if (::EqualRect(&p.rcSource, &src) && p.szDest.cx == dw && p.szDest.cy == dh) return p.hBitmap;
  }
  HBITMAP bmp = Resample(image.hBitmap, src, dw, dh);
  if (!bmp) return nullptr;
  if (image.scaled.size() >= kMaxScaledPatches) {
    ::DeleteObject(image.scaled.front().hBitmap);
    image.scaled.erase(image.scaled.begin());
  }
  image.scaled.push_back(TScaledPatch{src, SIZE{dw, dh}, bmp});
  return bmp;
}

}  // namespace

bool CRenderEngine::DrawImageString(HDC hDC, CPaintManagerUI* pManager, const RECT& rcItem,
                                    const RECT& rcPaint, LPCTSTR pStrImage) {
  if (!pManager || !pStrImage || !*pStrImage) return false;
  TDrawInfo info;
  if (!ParseDrawInfo(pStrImage, &info)) return false;
  const TImageInfo* image = pManager->GetImageEx(info.sFile);
  if (!image || !image->hBitmap) return false;
  RECT src = info.rcSource;
  if (IsEmptyRect(src)) src = RECT{0, 0, image->nX, image->nY};
  src.right = std::min<LONG>(src.right, image->nX);
  src.bottom = std::min<LONG>(src.bottom, image->nY);
  if (IsEmptyRect(src)) return true;
  RECT dst = rcItem;
  if (!IsEmptyRect(info.rcDest)) {
    // dest and the nine-patch corners are 96-DPI lengths, like the skin's.
    RECT d = pManager->Scale(info.rcDest);
    dst = RECT{rcItem.left + d.left, rcItem.top + d.top, rcItem.left + d.right, rcItem.top + d.bottom};
    dst.right = std::min(dst.right, rcItem.right);
    dst.bottom = std::min(dst.bottom, rcItem.bottom);
  }
  if (IsEmptyRect(dst)) return true;
  std::vector<Patch> patches =
      NinePatches(src, info.rcScale9, dst, pManager->Scale(info.rcScale9), info.bHole);
  // Smooth copies of the stretched patches first: GetDIBits wants the image in no DC.
  std::vector<HBITMAP> smooth(patches.size(), nullptr);
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& p = patches[i];
    int dw = p.dst.right - p.dst.left, dh = p.dst.bottom - p.dst.top;
    bool stretched = dw != p.src.right - p.src.left || dh != p.src.bottom - p.src.top;
    RECT cut;
    if (stretched && image->bOwned && dw > 0 && dh > 0 &&
        static_cast<long>(dw) * dh <= kMaxScaledPixels && ::IntersectRect(&cut, &p.dst, &rcPaint)) {
      smooth[i] = ScaledPatch(*image, p.src, dw, dh);
    }
  }
  MemDc mem(hDC);
  if (!mem.get()) return true;
  SelectGuard sel(mem.get(), image->hBitmap);
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& p = patches[i];
    if (smooth[i]) {
      MemDc scaled(hDC);
      if (!scaled.get()) continue;
      SelectGuard pick(scaled.get(), smooth[i]);
      Blit(hDC, scaled.get(), p.dst,
           RECT{0, 0, p.dst.right - p.dst.left, p.dst.bottom - p.dst.top}, rcPaint, image->bAlpha,
           info.uFade);
    } else {
      Blit(hDC, mem.get(), p.dst, p.src, rcPaint, image->bAlpha, info.uFade);
    }
  }
  return true;
}

void CRenderEngine::DrawImage(HDC hDC, HBITMAP hBitmap, const RECT& rcDest, const RECT& rcPaint,
                              const RECT& rcBmpPart, const RECT& rcScale9, bool bAlpha, BYTE uFade,
                              bool bHole) {
  if (!hBitmap || IsEmptyRect(rcDest) || IsEmptyRect(rcBmpPart)) return;
  MemDc mem(hDC);
  if (!mem.get()) return;
  SelectGuard sel(mem.get(), hBitmap);
  for (const Patch& p : NinePatches(rcBmpPart, rcScale9, rcDest, rcScale9, bHole)) {
    Blit(hDC, mem.get(), p.dst, p.src, rcPaint, bAlpha, uFade);
  }
}

void CRenderEngine::DrawText(HDC hDC, CPaintManagerUI* pManager, RECT& rc, LPCTSTR pstrText,
                             DWORD dwTextColor, int iFont, UINT uStyle) {
  if (!pManager || !pstrText || !*pstrText) return;
  ::SetBkMode(hDC, TRANSPARENT);
  ::SetTextColor(hDC, ArgbToColorRef(dwTextColor));
  SelectGuard font(hDC, pManager->GetFont(iFont));
  // Keeps ampersands as visible characters instead of underline marks.
  uStyle |= DT_NOPREFIX;
  // Works on a copy, so the caller's rc is not changed although it is passed by reference.
  RECT target = rc;
  if ((uStyle & (DT_VCENTER | DT_BOTTOM)) && !(uStyle & DT_SINGLELINE)) {
    // DrawText centres single lines only; measure the wrapped block and place it ourselves.
    RECT calc = rc;
    ::DrawTextW(hDC, pstrText, -1, &calc, (uStyle & ~(DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
    int h = calc.bottom - calc.top;
    int room = rc.bottom - rc.top;
    // With a room of 100 and a text height of 40 the block moves down 30 when centred and 60 at
    // the bottom. Text taller than the room stays at the top, so its beginning is visible.
    if (h < room) target.top += (uStyle & DT_BOTTOM) ? room - h : (room - h) / 2;
    uStyle &= ~(DT_VCENTER | DT_BOTTOM);
  }
  ::DrawTextW(hDC, pstrText, -1, &target, uStyle);
}

HBITMAP CRenderEngine::CreateARGB32Bitmap(HDC hDC, int cx, int cy, BYTE** pBits) {
  BITMAPINFO bmi = {};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = cx;
  // A negative height puts the top row first in memory, the row order in which CopyPixels fills
  // the buffer in LoadImage.
  bmi.bmiHeader.biHeight = -cy;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(hDC, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) {
    LOG_ERROR("CreateDIBSection failed, last error {}", ::GetLastError());
    return nullptr;
  }
  if (pBits) *pBits = static_cast<BYTE*>(bits);
  // The caller owns the bitmap and must delete it. The pixel pointer belongs to it and is valid
  // only until then.
  return bmp;
}

std::unique_ptr<TImageInfo> CRenderEngine::LoadImage(LPCTSTR pStrPath) {
  // WIC needs COM on this thread; another apartment model already set up is fine too.
  HRESULT hrInit = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Declared before the COM pointers so that it is destroyed after them, since they must be
  // released before CoUninitialize. That call is made only if CoInitializeEx succeeded, which
  // includes the case where COM was already initialised the same way.
  struct ComScope {
    bool owned;
    ~ComScope() {
      if (owned) ::CoUninitialize();
    }
  } comScope{SUCCEEDED(hrInit)};

  // Stays null until the end, so each early return reports failure.
  std::unique_ptr<TImageInfo> result;
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(factory.put()));
  if (FAILED(hr)) {
    LOG_ERROR("CoCreateInstance of the WIC factory failed, hr {:#x}", static_cast<unsigned>(hr));
    return result;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromFilename(pStrPath, nullptr, GENERIC_READ,
                                          WICDecodeMetadataCacheOnDemand, decoder.put());
  if (FAILED(hr)) {
    LOG_WARN("cannot decode image file, hr {:#x}", static_cast<unsigned>(hr));
    return result;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  UINT w = 0, h = 0;
  // The chain stops at the first failure, so the converter is not initialised without a frame.
  // Only frame 0 is read, which for an animated image is the first picture.
  if (FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) {
    LOG_WARN("cannot convert image to 32-bit premultiplied BGRA");
    return result;
  }
  BYTE* bits = nullptr;
  HBITMAP bmp = CreateARGB32Bitmap(nullptr, static_cast<int>(w), static_cast<int>(h), &bits);
  if (!bmp) return result;
  // The size limit above keeps this in range: 16384 * 4 * 16384 is 1,073,741,824 bytes, which fits
  // a UINT.
  UINT stride = w * 4;
  // No TImageInfo holds the bitmap yet, so it has to be deleted here on failure.
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * h, bits))) {
    LOG_WARN("WIC CopyPixels failed");
    ::DeleteObject(bmp);
    return result;
  }
  bool alpha = false;
  // Stops at the first pixel that isn't opaque. A fully opaque image gets false, which lets Blit
  // copy it without blending.
  for (UINT i = 0; i < w * h && !alpha; ++i) alpha = bits[i * 4 + 3] != 255;
  result = std::make_unique<TImageInfo>();
  result->hBitmap = bmp;
  result->nX = static_cast<int>(w);
  result->nY = static_cast<int>(h);
  result->bAlpha = alpha;
  result->bOwned = true;
  return result;
}

}  // namespace DuiLib
