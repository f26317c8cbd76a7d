/*
 * Decodes image files into tightly packed B, G, R pixels. The whole file is read into memory, its
 * leading bytes select the PNG or BMP decoder, and that decoder checks sizes before it touches
 * pixel data. PNG data is gathered from its chunks, inflated in one go, unfiltered row by row and
 * blended onto white; BMP rows are copied with their padding removed. Failures return false with a
 * message in error.
 */
#include "logic/ocr/image_file.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Limits both sides, which also keeps the inflated size, at most (16384 * 4 + 1) * 16384 bytes,
// within zlib's 32-bit counters.
constexpr int kMaxSide = 16384;

bool ReadFile(const std::string& path, std::vector<unsigned char>& data) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The casts come before the shifts because a byte promoted to int could be shifted into the sign
// bit.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Blends one channel with white; the 127 rounds to nearest. Alpha 255 returns v, alpha 0 returns
// 255, and v = 0 with alpha 128 gives 32512 / 255 = 127.
unsigned char OnWhite(unsigned v, unsigned alpha) {
  return static_cast<unsigned char>((v * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

bool Inflate(const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
             size_t expected) {
  out.resize(expected);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  size_t produced = zs.total_out;
  inflateEnd(&zs);
  // The byte count decides. Z_BUF_ERROR is accepted because zlib reports it when the output is
  // full before the stream's end; a stream that is too short fails on the count.
  return (rc == Z_STREAM_END || rc == Z_BUF_ERROR || rc == Z_OK) && produced == expected;
}

// Returns the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c
// = 12 the target is 18, so b wins.
unsigned char Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
  if (pb <= pc) return static_cast<unsigned char>(b);
  return static_cast<unsigned char>(c);
}

bool LoadPng(const std::vector<unsigned char>& d, BgrImage& out, std::string& error) {
  // Skips the signature, which LoadBgrImage has already matched.
  size_t pos = 8;
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = -1, interlace = 0;
  std::vector<unsigned char> idat, palette, trns;
  bool seenEnd = false;
  // A chunk has 12 bytes around its body: length, type and CRC, 4 bytes each. This condition also
  // keeps the subtraction in the length check from wrapping.
  while (pos + 12 <= d.size() && !seenEnd) {
    uint32_t len = Be32(&d[pos]);
    if (len > d.size() - pos - 12) {
      error = "truncated PNG chunk";
      return false;
    }
    const unsigned char* type = &d[pos + 4];
    const unsigned char* body = &d[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) {
      width = Be32(body);
      height = Be32(body + 4);
      depth = body[8];
      colorType = body[9];
      interlace = body[12];
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      palette.assign(body, body + len);
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      trns.assign(body, body + len);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The IDAT bodies are pieces of one zlib stream and must be joined in file order before
      // inflating.
      idat.insert(idat.end(), body, body + len);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      seenEnd = true;
    }
    pos += 12 + len;
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    error = "bad PNG size";
    return false;
  }
  int channels = 0;
  switch (colorType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: error = "unsupported PNG colour type"; return false;
  }
  // With 8-bit depth a pixel takes exactly channels bytes, which the stride and the left-neighbour
  // distance below rely on.
  if (depth != 8 || interlace != 0) {
    error = "only 8-bit, non-interlaced PNG is supported";
    return false;
  }
  if (colorType == 3 && palette.size() < 3) {
    error = "PNG palette missing";
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * channels;
  std::vector<unsigned char> raw;
  // Each row starts with a filter byte: 10 RGB pixels by 4 rows need (30 + 1) * 4 = 124 bytes.
  if (!Inflate(idat, raw, (stride + 1) * height)) {
    error = "PNG image data does not inflate to its size";
    return false;
  }
  // Filters refer to the unfiltered row above; for the first row PNG defines it as zeros.
  std::vector<unsigned char> prev(stride, 0), cur(stride);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* line = &raw[y * (stride + 1)];
    const int filter = line[0];
    for (size_t x = 0; x < stride; ++x) {
      // The left neighbour is the same channel one pixel back, and 0 for the first pixel.
      int a = x >= static_cast<size_t>(channels) ? cur[x - channels] : 0;
      int b = prev[x];
      int c = x >= static_cast<size_t>(channels) ? prev[x - channels] : 0;
      int v = line[1 + x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += Paeth(a, b, c); break;
        default: error = "bad PNG filter"; return false;
      }
      // Filter sums wrap modulo 256: 200 + 100 is stored as 44.
      cur[x] = static_cast<unsigned char>(v);
    }
    unsigned char* dst = &out.pixels[static_cast<size_t>(y) * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* s = &cur[x * channels];
      unsigned r, g, b, alpha = 255;
      if (colorType == 0 || colorType == 4) {
        r = g = b = s[0];
        if (colorType == 4) alpha = s[1];
      } else if (colorType == 3) {
        size_t i = s[0];
        if (i * 3 + 2 >= palette.size()) {
          error = "PNG palette index out of range";
          return false;
        }
        r = palette[i * 3];
        g = palette[i * 3 + 1];
        b = palette[i * 3 + 2];
        // tRNS may be shorter than the palette; the remaining entries are opaque.
        if (i < trns.size()) alpha = trns[i];
      } else {
        r = s[0];
        g = s[1];
        b = s[2];
        if (colorType == 6) alpha = s[3];
      }
      dst[x * 3] = OnWhite(b, alpha);
      dst[x * 3 + 1] = OnWhite(g, alpha);
      dst[x * 3 + 2] = OnWhite(r, alpha);
    }
    std::swap(prev, cur);
  }
  return true;
}

bool LoadBmp(const std::vector<unsigned char>& d, BgrImage& out, std::string& error) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, which cover the fields read
  // below.
  if (d.size() < 54) {
    error = "truncated BMP header";
    return false;
  }
  const uint32_t offset = Le32(&d[10]);
  const int32_t width = static_cast<int32_t>(Le32(&d[18]));
  const int32_t rawHeight = static_cast<int32_t>(Le32(&d[22]));
  const int bits = Le16(&d[28]);
  const uint32_t compression = Le32(&d[30]);
  // BI_RGB, or BI_BITFIELDS with the usual 32-bit masks
  if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32))) {
    error = "only uncompressed 24- or 32-bit BMP is supported";
    return false;
  }
  const bool topDown = rawHeight < 0;
  // Negating in 64 bits avoids overflow for the smallest 32-bit height.
  const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    error = "bad BMP size";
    return false;
  }
  const size_t bpp = bits / 8;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
  const size_t stride = (static_cast<size_t>(width) * bpp + 3) / 4 * 4;
  // The offset is tested first so that the subtraction cannot wrap.
  if (offset > d.size() || d.size() - offset < stride * static_cast<size_t>(height)) {
    error = "truncated BMP pixels";
    return false;
  }
  out.width = width;
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int64_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first, so the rows are flipped on reading.
    const int64_t srcRow = topDown ? y : height - 1 - y;
    const unsigned char* s = &d[offset + srcRow * stride];
    unsigned char* dst = &out.pixels[static_cast<size_t>(y) * width * 3];
    for (int32_t x = 0; x < width; ++x) {
      dst[x * 3] = s[x * bpp];
      dst[x * 3 + 1] = s[x * bpp + 1];
      dst[x * 3 + 2] = s[x * bpp + 2];
    }
  }
  return true;
}

}  // namespace

// Use out only after true: the PNG decoder sets the size before decoding rows and can still fail
// on a filter or palette index.
bool LoadBgrImage(const std::string& path, BgrImage& out, std::string& error) {
  std::vector<unsigned char> data;
  if (!ReadFile(path, data)) {
    error = "cannot open " + path;
    return false;
  }
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return LoadPng(data, out, error);
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return LoadBmp(data, out, error);
  error = "neither PNG nor BMP: " + path;
  return false;
}
