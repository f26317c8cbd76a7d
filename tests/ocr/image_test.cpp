// Reading PNG and BMP files into the B, G, R layout of a captured frame.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bands_dir.h"
#include "logic/ocr/image_file.h"
#include "test_files.h"

namespace {

// Returns the file byte for byte, or an empty vector if it cannot be opened. Callers therefore
// check the size, so a missing fixture fails its test there. The result of fgetc stays an int
// until after the EOF test, because a char could confuse a 0xFF byte with the end of the file.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::vector<unsigned char> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return out;
}

TEST(ImageFile, FormatsGiveTheExpectedBytes) {
  const std::string dir = ocr_test::BandsDir();
  for (const char* name : {"rgb_png", "rgba_png", "gray_png", "palette_png", "rgb_bmp"}) {
    const std::string base = dir + "/fixture_" + name;
    const std::string file = base + (std::string(name).find("bmp") != std::string::npos ? ".bmp" : ".png");
    BgrImage img;
    std::string error;
    ASSERT_TRUE(LoadBgrImage(file, img, error)) << name << ": " << error;
    EXPECT_EQ(img.width, 13) << name;
    EXPECT_EQ(img.height, 7) << name;
    const std::vector<unsigned char> want = ReadBytes(base + ".bgr");
    // The reference holds 13 * 7 * 3 = 273 bytes with no gaps between rows. A 24-bit BMP pads its
    // 39-byte rows to 40, so a loader that kept the padding would fail the comparison below.
    ASSERT_EQ(want.size(), 13u * 7u * 3u) << name;
    EXPECT_EQ(img.pixels, want) << name;
  }
}

TEST(ImageFile, BandsReadAtTheirSize) {
  BgrImage img;
  std::string error;
  ASSERT_TRUE(LoadBgrImage(ocr_test::BandsDir() + "/empty.bmp", img, error)) << error;
  EXPECT_EQ(img.width, 800);
  EXPECT_EQ(img.height, 60);
  EXPECT_EQ(img.pixels.size(), 800u * 60u * 3u);
  EXPECT_EQ(img.pixels[0], 35);  // B of (30, 30, 35)
  EXPECT_EQ(img.pixels[2], 30);
}

TEST(ImageFile, BadFilesAreRefused) {
  const std::vector<unsigned char> png = ReadBytes(ocr_test::BandsDir() + "/fixture_rgb_png.png");
  // The size checks keep begin() + 40, begin() + 60 and the unsigned size() - 12 below within
  // range.
  ASSERT_GT(png.size(), 60u);
  const std::vector<unsigned char> bmp = ReadBytes(ocr_test::BandsDir() + "/fixture_rgb_bmp.bmp");
  ASSERT_GT(bmp.size(), 60u);
  std::vector<unsigned char> corrupt = png;
  // The first 50 bytes stay, so the PNG signature and the header chunk (8 + 25 bytes) remain
  // valid, and so do the last 12, the length of the closing IEND chunk. The damage lies in
  // between.
  for (size_t i = 50; i < corrupt.size() - 12; ++i) corrupt[i] ^= 0x5A;
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"png_truncated", std::vector<unsigned char>(png.begin(), png.begin() + 40)},
      {"png_corrupt", corrupt},
      {"bmp_truncated", std::vector<unsigned char>(bmp.begin(), bmp.begin() + 60)},
  };
  for (const auto& c : cases) {
    const std::string path = ocr_test::WriteFile(std::string("bad_") + c.name, c.bytes);
    BgrImage img;
    std::string error;
    EXPECT_FALSE(LoadBgrImage(path, img, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  BgrImage img;
  std::string error;
  EXPECT_FALSE(LoadBgrImage((ocr_test::TempDir() / "none.png").string(), img, error));
}

}  // namespace
