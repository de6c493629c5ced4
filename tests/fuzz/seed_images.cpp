// Writes small seed pictures for the image fuzz targets into the folder named
// by the first argument: PNGs of every colour type (some 16-bit, low-depth,
// palette with transparency, interlaced), a baseline and a progressive JPEG,
// made with libpng and libjpeg, and a HEIC's boxes built by hand.
#include <cstdio>
#include <fstream>
#include <string>

#include "clinicalimage/convert/image_fixtures.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using corvane::testing::MakeJPEG;
  using corvane::testing::MakePNG;
  using corvane::testing::PngRecipe;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_images FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Seed {
    const char* name;
    PngRecipe recipe;
  };
  const Seed pngs[] = {
      {"gray1", {3, 2, PNG_COLOR_TYPE_GRAY, 1, {255, 0, 0, 255}}},
      {"gray8", {2, 2, PNG_COLOR_TYPE_GRAY, 8, {128, 0, 0, 255}}},
      {"gray_alpha16", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {10, 0, 0, 100}}},
      {"rgb8", {4, 3, PNG_COLOR_TYPE_RGB, 8, {200, 30, 40, 255}}},
      {"rgba16", {2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, {1, 2, 3, 4}}},
      {"palette_trns", {3, 3, PNG_COLOR_TYPE_PALETTE, 4, {9, 90, 200, 60}}},
      {"interlaced", {9, 9, PNG_COLOR_TYPE_RGB, 8, {5, 6, 7, 255}, true}},
  };
  bool ok = true;
  for (const Seed& seed : pngs) {
    ok = Write(dir + "/" + seed.name + ".png", MakePNG(seed.recipe)) && ok;
  }
  const unsigned char red[3] = {220, 20, 20};
  ok = Write(dir + "/baseline.jpg", MakeJPEG(8, 6, red)) && ok;
  ok = Write(dir + "/progressive.jpg", MakeJPEG(8, 6, red, {.progressive = true})) && ok;
  ok = Write(dir + "/boxes.heic", corvane::testing::MakeBoxHEIC("coded")) && ok;
  return ok ? 0 : 1;
}
