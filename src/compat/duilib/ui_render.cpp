/*
 * Paints colours, borders, images and plain text through GDI, and decodes image files into the
 * 32-bit bitmaps that this painting uses. An image description is parsed by ParseDrawInfo,
 * DrawImageString gets the bitmap from the paint manager and works out source and target,
 * DrawImage splits them into up to nine cells, and Blit cuts each to the paint area and picks a
 * blend, copy or stretch. Colour channels are premultiplied by alpha wherever AlphaBlend reads
 * per-pixel alpha. Small scope guards restore or free DCs and COM objects on each return path.
 * Nothing is kept between calls.
 */
#include "compat/duilib/ui_render.h"

#include <wincodec.h>

#include <algorithm>

#include "compat/duilib/ui_manager.h"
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

// Holds one COM reference and releases it at the end of the scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // Hands out the raw slot without releasing what it holds, so use it once, on an empty pointer.
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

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

bool CRenderEngine::DrawImageString(HDC hDC, CPaintManagerUI* pManager, const RECT& rcItem,
                                    const RECT& rcPaint, LPCTSTR pStrImage) {
  if (!pManager || !pStrImage || !*pStrImage) return false;
  TDrawInfo info;
  if (!ParseDrawInfo(pStrImage, &info)) return false;
  const TImageInfo* image = pManager->GetImageEx(info.sFile);
  if (!image || !image->hBitmap) return false;
  RECT src = info.rcSource;
  if (IsEmptyRect(src)) src = RECT{0, 0, image->nX, image->nY};
  // A source reaching past the image is cut to its size. If nothing is left, DrawImage draws
  // nothing.
  src.right = std::min<LONG>(src.right, image->nX);
  src.bottom = std::min<LONG>(src.bottom, image->nY);
  RECT dst = rcItem;
  if (!IsEmptyRect(info.rcDest)) {
    // The dest rectangle is relative to the item: with the item at 10 to 60, a dest of 0 to 80
    // becomes 10 to 90 and is then cut to 60.
    dst = RECT{rcItem.left + info.rcDest.left, rcItem.top + info.rcDest.top,
               rcItem.left + info.rcDest.right, rcItem.top + info.rcDest.bottom};
    dst.right = std::min(dst.right, rcItem.right);
    dst.bottom = std::min(dst.bottom, rcItem.bottom);
  }
  DrawImage(hDC, image->hBitmap, dst, rcPaint, src, info.rcScale9, image->bAlpha, info.uFade,
            info.bHole);
  // True means the image was found, even if it lay outside rcPaint and no pixel was drawn.
  return true;
}

void CRenderEngine::DrawImage(HDC hDC, HBITMAP hBitmap, const RECT& rcDest, const RECT& rcPaint,
                              const RECT& rcBmpPart, const RECT& rcScale9, bool bAlpha, BYTE uFade,
                              bool bHole) {
  if (!hBitmap || IsEmptyRect(rcDest) || IsEmptyRect(rcBmpPart)) return;
  MemDc mem(hDC);
  if (!mem.get()) return;
  // Declared after mem, so the bitmap is deselected before the DC is deleted.
  SelectGuard sel(mem.get(), hBitmap);
  const RECT& s = rcBmpPart;
  const RECT& d = rcDest;
  // Corner widths may not exceed the image or the target; negative ones count as 0.
  auto clamp = [](LONG v, LONG limit) { return std::max<LONG>(0, std::min(v, limit)); };
  LONG sw = s.right - s.left, sh = s.bottom - s.top;
  // The right corner gets only what the left one leaves: for a 20 pixel source, widths 15 and 10
  // become 15 and 5. The heights follow the same rule.
  LONG l = clamp(rcScale9.left, sw), r = clamp(rcScale9.right, sw - l);
  LONG t = clamp(rcScale9.top, sh), b = clamp(rcScale9.bottom, sh - t);
  // In a target smaller than its corners, the left and top ones take their share first and the
  // opposite ones get the remainder, so the cells don't overlap.
  LONG dl = std::min(l, d.right - d.left), dr = std::min(r, d.right - d.left - dl);
  LONG dt = std::min(t, d.bottom - d.top), db = std::min(b, d.bottom - d.top - dt);
  // Without corners the whole image is the centre, so a hole leaves nothing to draw.
  if (l == 0 && r == 0 && t == 0 && b == 0) {
    if (!bHole) Blit(hDC, mem.get(), d, s, rcPaint, bAlpha, uFade);
    return;
  }
  // The four cut positions per axis bound three cells. A 30 pixel source with corners of 10 drawn
  // 100 wide gives target cuts at 0, 10, 90 and 100: the corners keep their width and the middle
  // 10 pixels stretch to 80. Cells of zero width or height are skipped by Blit.
  LONG sx[4] = {s.left, s.left + l, s.right - r, s.right};
  LONG sy[4] = {s.top, s.top + t, s.bottom - b, s.bottom};
  LONG dx[4] = {d.left, d.left + dl, d.right - dr, d.right};
  LONG dy[4] = {d.top, d.top + dt, d.bottom - db, d.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (bHole && row == 1 && col == 1) continue;
      Blit(hDC, mem.get(), RECT{dx[col], dy[row], dx[col + 1], dy[row + 1]},
           RECT{sx[col], sy[row], sx[col + 1], sy[row + 1]}, rcPaint, bAlpha, uFade);
    }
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
