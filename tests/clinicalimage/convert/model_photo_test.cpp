/*
 * Tests the path from a patient photo to what a model reader is sent. FitWithin picks the target
 * size, DownscaleArea averages pixels down to it, and ExifOrientation reads the stored rotation.
 * PrepareModelPhoto combines these; it is checked for sizes, turning upright, media types taken
 * from the bytes, and HEIC input. Each check decodes the produced JPEG as well as reading the
 * reported fields.
 */
#include "clinicalimage/convert/model_photo.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "clinicalimage/convert/exif_orientation.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/image_scale.h"

namespace corvane::clinicalimage::convert {
namespace {

using Colour = std::array<unsigned char, 3>;
// Red and blue sit at opposite ends of the red and blue channels, so the orientation test can tell
// them apart after JPEG loss with loose thresholds (red above 150, blue below 100).
constexpr Colour kRed = {220, 20, 20};
constexpr Colour kBlue = {20, 20, 220};

// A 12-megapixel camera frame: a smooth gradient, as photos are.
const std::string& CameraJPEG() {
  // Built once and kept in a function-local static, since encoding a 4000x3000 frame is costly and
  // two tests reuse it. Red rises with x and green with y, so the far corner is near 255 in both.
  static const std::string kJpeg = testing::MakePatternJPEG(4000, 3000, [](int x, int y) {
    return Colour{static_cast<unsigned char>(x * 255 / 4000),
                  static_cast<unsigned char>(y * 255 / 3000), 128};
  });
  return kJpeg;
}

TEST(FitWithinTest, KeepsTheAspectRatioInsideBothLimits) {
  struct Case {
    PixelSize in;
    int max_long, max_short;
    PixelSize out;
  };
  // Worked cases: 4000x3000 under a long limit of 1568 becomes 1568x1176 (3000*1568/4000), and a
  // short limit of 0 leaves the short side unbounded. 3000x4000 under 2048/768 is bound by its
  // short side, giving 768x1024. 1000x800 already fits and is not enlarged. 5000x10 rounds its
  // short side down to 4, and 1x10000 keeps a width of 1 rather than 0.
  const std::vector<Case> cases = {
      {{4000, 3000}, 1568, 0, {1568, 1176}},  {{3000, 4000}, 2048, 768, {768, 1024}},
      {{4000, 3000}, 2048, 768, {1024, 768}}, {{1000, 800}, 1568, 0, {1000, 800}},
      {{5000, 10}, 2048, 768, {2048, 4}},     {{1, 10000}, 1568, 0, {1, 1568}},
  };
  for (const Case& c : cases) {
    const PixelSize out = FitWithin(c.in, c.max_long, c.max_short);
    EXPECT_EQ(out, c.out) << c.in.width << "x" << c.in.height << " -> " << out.width << "x"
                          << out.height;
  }
}

TEST(DownscaleAreaTest, AveragesTheSourcePixelsEachOutputCovers) {
  // A one-pixel checkerboard halves to mid grey; picking pixels would give
  // black or white.
  RGBImage board{8, 8, {}};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const unsigned char v = (x + y) % 2 ? 255 : 0;
      board.pixels.insert(board.pixels.end(), {v, v, v});
    }
  }
  // Each 2x2 block holds two 0s and two 255s, averaging 127.5, which the expected 128 shows is
  // rounded up.
  const RGBImage half = DownscaleArea(board, {4, 4});
  ASSERT_EQ(half.pixels.size(), 4u * 4 * 3);
  for (unsigned char v : half.pixels) EXPECT_EQ(v, 128);

  // Three pixels into two: each output covers one and a half sources.
  RGBImage ramp{3, 1, {0, 0, 0, 90, 90, 90, 180, 180, 180}};
  // First output: (0*1 + 90*0.5)/1.5 = 30; second: (90*0.5 + 180*1)/1.5 = 150.
  const RGBImage two = DownscaleArea(ramp, {2, 1});
  EXPECT_EQ(two.pixels, (std::vector<unsigned char>{30, 30, 30, 150, 150, 150}));
}

TEST(ExifOrientationTest, ReadsTheTagAndIgnoresAnythingDamaged) {
  EXPECT_EQ(ExifOrientation(testing::ExifWithOrientation(6)), 6);
  EXPECT_EQ(ExifOrientation(testing::ExifWithOrientation(8, /*little_endian=*/true)), 8);
  // Orientations 9 and 0 lie outside 1..8 and read as the default 1, as does the non-Exif header
  // two lines down.
  EXPECT_EQ(ExifOrientation(testing::ExifWithOrientation(9)), 1);
  EXPECT_EQ(ExifOrientation(testing::ExifWithOrientation(0)), 1);
  EXPECT_EQ(ExifOrientation(std::string("XMP\0\0\0", 6)), 1);
  std::string wrong_type = testing::ExifWithOrientation(6);
  // The index skips the 6-byte Exif header, the 8-byte TIFF header and the 2-byte entry count,
  // landing on the second byte of the first entry's type field.
  wrong_type[6 + 8 + 2 + 3] = 4;  // LONG instead of SHORT
  EXPECT_EQ(ExifOrientation(wrong_type), 1);
  std::string far_ifd = testing::ExifWithOrientation(6);
  // Bytes 4 to 7 of the TIFF header hold the IFD0 offset; changing its first byte puts the offset
  // beyond the buffer.
  far_ifd[6 + 4] = '\x7f';  // IFD0 offset far past the end
  EXPECT_EQ(ExifOrientation(far_ifd), 1);
  // Cut anywhere before the end of the value, it reads nothing past the end.
  const std::string whole = testing::ExifWithOrientation(3, true);
  // The SHORT value fills two of the entry's four value bytes, followed by two padding bytes and
  // the four-byte next-IFD offset, hence six bytes from the end.
  const size_t value_end = whole.size() - 6;  // two padding bytes, next-IFD offset
  EXPECT_EQ(ExifOrientation(whole.substr(0, value_end)), 3);
  // Every shorter prefix must fall back to 1, so no read may depend on bytes past the given
  // length.
  for (size_t n = 0; n < value_end; ++n) {
    EXPECT_EQ(ExifOrientation(whole.substr(0, n)), 1) << n;
  }
}

TEST(PrepareModelPhotoTest, ScalesToEachReadersUsefulSize) {
  struct Case {
    PhotoReader reader;
    int width, height;
  };
  // The 4000x3000 frame scaled into each reader's limits, all keeping 4:3; 1024x768 matches
  // FitWithin's case with a 2048 long and 768 short limit.
  const std::vector<Case> cases = {{PhotoReader::kAnthropic, 1568, 1176},
                                   {PhotoReader::kOpenAI, 1024, 768},
                                   {PhotoReader::kGemini, 1536, 1152},
                                   {PhotoReader::kOllama, 2048, 1536}};
  for (const Case& c : cases) {
    Result<ModelPhoto> photo = PrepareModelPhoto(CameraJPEG(), c.reader);
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_EQ(photo->media_type, "image/jpeg");
    const testing::DecodedJPEG sent = testing::DecodeJPEG(photo->data);
    EXPECT_EQ(sent.width, c.width);
    EXPECT_EQ(sent.height, c.height);
    EXPECT_EQ(photo->width, c.width);
    EXPECT_EQ(photo->height, c.height);
    // The sent JPEG must be under a fifth of the source's size in bytes.
    EXPECT_LT(photo->data.size() * 5, CameraJPEG().size()) << c.width;
    // The gradient survives: the far corner is still bright red-green.
    const std::vector<int> corner = sent.At(sent.width - 1, sent.height - 1);
    // The far corner carries the gradient's highest red and green, so values above 230 show the
    // image was scaled whole rather than cropped or shifted.
    EXPECT_GT(corner[0], 230);
    EXPECT_GT(corner[1], 230);
  }
}

TEST(PrepareModelPhotoTest, TurnsPhotosUprightByTheirExifOrientation) {
  // Stored 64x32 with a red top-left quarter; where the red lands as shown.
  enum Corner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };
  // Orientations 5 to 8 swap width and height and move the red corner in the same sequence as 1 to
  // 4.
  const std::vector<Corner> red_at = {kTopLeft, kTopRight, kBottomRight, kBottomLeft,
                                      kTopLeft, kTopRight, kBottomRight, kBottomLeft};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string jpeg = testing::MakePatternJPEG(
        64, 32, [](int x, int y) { return x < 32 && y < 16 ? kRed : kBlue; },
        testing::ExifWithOrientation(orientation, orientation % 2 == 0));
    Result<ModelPhoto> photo = PrepareModelPhoto(jpeg, PhotoReader::kAnthropic);
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_EQ(photo->media_type, "image/jpeg");
    const testing::DecodedJPEG sent = testing::DecodeJPEG(photo->data);
    const bool turned = orientation >= 5;
    ASSERT_EQ(sent.width, turned ? 32 : 64) << orientation;
    ASSERT_EQ(sent.height, turned ? 64 : 32) << orientation;
    // Samples sit two pixels in from each edge, inside the corner quarters.
    const int right = sent.width - 3;
    const int bottom = sent.height - 3;
    const std::vector<std::array<int, 2>> corners = {
        {2, 2}, {right, 2}, {right, bottom}, {2, bottom}};
    for (int corner = 0; corner < 4; ++corner) {
      const std::vector<int> pixel = sent.At(corners[corner][0], corners[corner][1]);
      const bool red = pixel[0] > 150 && pixel[2] < 100;
      EXPECT_EQ(red, corner == red_at[orientation - 1])
          << "orientation " << orientation << " corner " << corner;
    }
  }
}

TEST(PrepareModelPhotoTest, TypesComeFromTheBytes) {
  const std::string small_png =
      testing::MakePNG({40, 30, PNG_COLOR_TYPE_RGB, 8, {10, 200, 10, 255}});
  const std::string big_png =
      testing::MakePNG({3000, 2000, PNG_COLOR_TYPE_RGB, 8, {10, 200, 10, 255}});
  const unsigned char grey[3] = {90, 90, 90};
  const std::string small_jpeg = testing::MakeJPEG(40, 30, grey);
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13);
  const std::string bmp = std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14) + std::string(40, '\0');
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(32, '\0');

  struct Case {
    std::string name;
    std::string bytes;
    PhotoReader reader;
    std::string type;   // expected; empty: refused
    bool unchanged;     // sent byte for byte
    std::string error;  // part of the refusal
  };
  // Types come from content: a small PNG or JPEG passes byte for byte, and a 3000x2000 PNG is
  // re-encoded as JPEG. The same GIF is accepted by one reader and refused by another. "JPEGDATA"
  // is refused as text/plain, and refusals quote the detected media type.
  const std::vector<Case> cases = {
      {"small PNG screenshot", small_png, PhotoReader::kAnthropic, "image/png", true, ""},
      {"large PNG", big_png, PhotoReader::kAnthropic, "image/jpeg", false, ""},
      {"small upright JPEG", small_jpeg, PhotoReader::kOpenAI, "image/jpeg", true, ""},
      {"GIF to Claude", gif, PhotoReader::kAnthropic, "image/gif", true, ""},
      {"GIF to Gemini", gif, PhotoReader::kGemini, "", false, "\"image/gif\""},
      {"BMP", bmp, PhotoReader::kOpenAI, "", false, "\"image/bmp\""},
      {"TIFF", tiff, PhotoReader::kGemini, "", false, "\"application/octet-stream\""},
      {"text", "JPEGDATA", PhotoReader::kAnthropic, "", false, "text/plain"},
      {"truncated JPEG", small_jpeg.substr(0, 20), PhotoReader::kAnthropic, "", false, "JPEG"},
  };
  for (const Case& c : cases) {
    Result<ModelPhoto> photo = PrepareModelPhoto(c.bytes, c.reader);
    if (c.type.empty()) {
      ASSERT_FALSE(photo) << c.name;
      EXPECT_NE(photo.error().message().find(c.error), std::string::npos)
          << c.name << ": " << photo.error().message();
      continue;
    }
    ASSERT_TRUE(photo) << c.name << ": " << photo.error().message();
    EXPECT_EQ(photo->media_type, c.type) << c.name;
    EXPECT_EQ(photo->data == c.bytes, c.unchanged) << c.name;
    // Every JPEG here, passed through or re-encoded, must decode with a positive width and a long
    // side no greater than 1568.
    if (c.type == "image/jpeg") {
      const testing::DecodedJPEG sent = testing::DecodeJPEG(photo->data);
      EXPECT_LE(std::max(sent.width, sent.height), 1568) << c.name;
      EXPECT_GT(sent.width, 0) << c.name;
    }
  }
}

TEST(PrepareModelPhotoTest, ConvertsHEICToJPEG) {
  const unsigned char teal[3] = {0, 128, 128};
  const std::string heic = testing::MakeHEIC(64, 48, teal);
  // MakeHEIC returns an empty string when no HEVC encoder is available, and the test is then
  // skipped rather than failed.
  if (heic.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
  for (PhotoReader reader : {PhotoReader::kAnthropic, PhotoReader::kGemini}) {
    Result<ModelPhoto> photo = PrepareModelPhoto(heic, reader);
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_EQ(photo->media_type, "image/jpeg");
    const testing::DecodedJPEG sent = testing::DecodeJPEG(photo->data);
    EXPECT_EQ(sent.width, 64);
    EXPECT_EQ(sent.height, 48);
    // Teal is 0 red and 128 green; after HEIC decoding and JPEG encoding the centre must stay
    // within 12 of each.
    EXPECT_NEAR(sent.center[1], 128, 12);
    EXPECT_NEAR(sent.center[0], 0, 12);
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::convert
