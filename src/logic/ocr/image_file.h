#pragma once
// PNG and BMP files read into the layout of a captured frame: 3 bytes per pixel in the order
// B, G, R, rows top-down without gaps.

#include <string>
#include <vector>

struct BgrImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// Picks the format by the file's signature. Transparent pixels are put on white.
bool LoadBgrImage(const std::string& path, BgrImage& out, std::string& error);
