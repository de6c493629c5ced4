/*
 * Checks the libheif-backed JPEG converter in two ways. The first test makes it the fallback of a
 * PortableJPEGConverter and expects a HEIC photo to come back as a baseline JPEG with the same
 * size and nearly the same colour, tagged with the libheif name, version and parameters. The
 * second test gives it bytes it cannot decode and checks the error text. Both tests get their HEIC
 * from HEICFixture, which returns "" when no encoder can be found. In that case the first test is
 * skipped and the second runs without its truncated-HEIC case.
 */
#include "clinicalimage/convert/heif_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "platform/command_output.h"
#include "platform/look_path.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::convert {

using platform::CommandOutput;
using platform::LookPath;
using platform::ProcessSearchPath;
using platform::RunCombinedOutput;
namespace {

using ::corvane::testing::DecodedJPEG;
using ::corvane::testing::DecodeJPEG;
using ::corvane::testing::MakeHEIC;
using ::corvane::testing::MakePNG;
using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;
using ::testing::StartsWith;

constexpr unsigned char kColour[3] = {220, 40, 60};

// A 64x48 HEIC of kColour: from libheif's own encoder, else from heif-enc;
// "" when neither is available.
std::string HEICFixture(const TempDir& dir) {
  std::string heic = MakeHEIC(64, 48, kColour);
  if (!heic.empty()) return heic;
  // When libheif cannot encode HEVC, this falls back to the heif-enc tool found on the process
  // search path, which encodes a PNG of the same size and colour written into dir.
  Result<std::string> tool = LookPath("heif-enc", ProcessSearchPath());
  if (!tool) return "";
  WriteTextFile(
      dir.Sub("src.png"),
      MakePNG({64, 48, PNG_COLOR_TYPE_RGB, 8, {kColour[0], kColour[1], kColour[2], 255}}));
  CommandOutput run =
      RunCombinedOutput(Context::Background(), *tool,
                        {"-o", dir.Sub("src.heic"), dir.Sub("src.png")}, std::chrono::seconds(60));
  // A failed heif-enc run also yields "", so callers treat it the same as having no encoder.
  return run.status ? ReadTextFile(dir.Sub("src.heic")) : "";
}

TEST(HeifJPEGConverterTest, ConvertsHEICAsTheFallbackOfThePortableConverter) {
  TempDir dir;
  const std::string heic = HEICFixture(dir);
  if (heic.empty()) GTEST_SKIP() << "no HEVC encoder in libheif and no heif-enc";
  // The fixture only shows that an encoder exists; the converter also needs libheif to decode
  // HEIC, so that is asserted before converting.
  ASSERT_TRUE(LibheifDecodesHEIC());
  WriteTextFile(dir.Sub("IMG_0001.HEIC"), heic);
  // The .HEIC file reaches the wrapped HeifJPEGConverter as the fallback, which is why tool_name
  // is expected to be "libheif" rather than the portable converter's own.
  PortableJPEGConverter converter(std::make_shared<HeifJPEGConverter>());

  Result<JPEGConversion> result =
      converter.ConvertToJPEG(Context::Background(), dir.Sub("IMG_0001.HEIC"));

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->tool_name, "libheif");
  EXPECT_EQ(result->tool_version, heif_get_version());
  EXPECT_EQ(result->parameters, (json::Json{{"source_format", "heif"}, {"quality", 95}}));
  DecodedJPEG jpeg = DecodeJPEG(result->data);
  EXPECT_EQ(jpeg.width, 64);
  EXPECT_EQ(jpeg.height, 48);
  // 0xC0 is the baseline SOF marker, so the output must be baseline and not progressive.
  EXPECT_EQ(jpeg.frame_marker, 0xC0);
  // HEVC and JPEG are both lossy, so each channel of the centre pixel may differ from kColour by
  // up to 12 levels.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(jpeg.center[i], kColour[i], 12) << "channel " << i;
}

TEST(HeifJPEGConverterTest, RefusesWhatItCannotDecode) {
  TempDir dir;
  const std::string heic = HEICFixture(dir);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
    // When true, message need only begin the error text; when false, it must equal the whole text.
    bool prefix = false;
  };
  // PNG and empty input fail format detection before any decoding. A lone ftyp box with brand heic
  // passes detection and then fails in the decode step.
  std::vector<Case> cases = {
      {"png", MakePNG({2, 2, PNG_COLOR_TYPE_RGB, 8, {}}),
       "image format requires an unavailable platform converter: image: unknown format"},
      {"empty", "",
       "image format requires an unavailable platform converter: image: unknown format"},
      {"ftyp only", std::string("\0\0\0\x18", 4) + "ftypheic" + std::string("\0\0\0\0mif1heic", 12),
       "decode HEIF for JPEG conversion: ", true},
  };
  // The truncated case needs real HEIC bytes to cut in half, so it is added only when the fixture
  // produced some.
  if (!heic.empty()) {
    cases.push_back({"truncated heic", heic.substr(0, heic.size() / 2),
                     "decode HEIF for JPEG conversion: ", true});
  }
  HeifJPEGConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(dir.Sub("in.heic"), c.bytes);
    Result<JPEGConversion> result =
        converter.ConvertToJPEG(Context::Background(), dir.Sub("in.heic"));
    ASSERT_FALSE(result);
    if (c.prefix) {
      EXPECT_THAT(result.error().message(), StartsWith(c.message));
    } else {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::convert
