/*
 * Checks CheckImageDataComplete and CheckImageComplete, which decide whether JPEG, PNG or HEIC
 * bytes form a whole image or a copy that is still being written. Local helpers splice extra
 * chunks into PNGs, zero the second half of an image, and build HEIC box trees with chosen iloc
 * contents. ExpectComplete and ExpectIncomplete wrap the check; a failure must have kind
 * kIncomplete and start with "incomplete image: ". The cases cover every cut point, trailers, Exif
 * thumbnails, bad lengths and CRCs, and every iloc version. They also compare a file with the same
 * bytes in memory, including a file truncated after it was opened.
 */
#include "clinicalimage/convert/image_completeness.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/image_source.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::convert {
namespace {

using namespace std::string_literals;
using testing::MakeBoxHEIC;
using testing::MakeJPEG;
using testing::MakePNG;

const unsigned char kTeal[3] = {20, 160, 150};

std::string Jpeg() { return MakeJPEG(24, 16, kTeal); }
std::string ProgressiveJpeg() { return MakeJPEG(24, 16, kTeal, {.progressive = true}); }
std::string Png() { return MakePNG({5, 4, PNG_COLOR_TYPE_RGB, 8, {9, 99, 199, 255}}); }
// The boxes of this HEIC are whole but its coded data decodes to nothing, so completeness has to
// be judged from the box structure alone.
std::string Heic() { return MakeBoxHEIC("no codec decodes these bytes"); }

// png with a chunk of the given type and data (and its CRC) after IHDR.
std::string WithChunk(const std::string& png, const std::string& type, const std::string& data) {
  // Encodes big-endian 32-bit values, the byte order PNG uses for chunk lengths and CRCs.
  auto u32 = [](uLong v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string body = type + data;
  // A PNG chunk's CRC covers its type and data but not its length field.
  const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size());
  // 8 bytes of signature, then IHDR: 4 bytes of length, 4 of type, 13 of data and 4 of CRC (the 12
  // and the 13). The new chunk therefore goes in at offset 33, right after IHDR.
  const size_t after_ihdr = 8 + 12 + 13;
  return png.substr(0, after_ihdr) + u32(data.size()) + body + u32(crc) + png.substr(after_ihdr);
}

// The first half of image, then zeros up to its full length: a copy whose
// space was reserved first and is still being filled.
std::string HalfFilled(const std::string& image) {
  std::string out = image;
  // Integer halving keeps the shorter half; for a 7-byte image, bytes 0 to 2 stay and bytes 3 to 6
  // become zero.
  std::fill(out.begin() + out.size() / 2, out.end(), '\0');
  return out;
}

void ExpectComplete(const std::string& data, const std::string& what) {
  Status status = CheckImageDataComplete(data);
  EXPECT_TRUE(status) << what << ": " << status.error().message();
}

void ExpectIncomplete(const std::string& data, const std::string& what,
                      const std::string& message = "") {
  Status status = CheckImageDataComplete(data);
  // ASSERT rather than EXPECT, so that error() is never read from a successful status.
  ASSERT_FALSE(status) << what << " was judged complete";
  EXPECT_TRUE(status.error().Is(ErrorKind::kIncomplete)) << what;
  EXPECT_TRUE(status.error().message().starts_with("incomplete image: "))
      << what << ": " << status.error().message();
  // With an empty message only the kind and the prefix are checked.
  if (!message.empty()) {
    EXPECT_EQ(status.error().message(), message) << what;
  }
}

TEST(ImageCompletenessTest, WholeImagesAndTrailersPassAndEveryCutFails) {
  struct Case {
    const char* name;
    std::string image;
    bool trailer_allowed;  // cameras append data after a JPEG's or PNG's end
  };
  // A 65006-byte APP1 payload, close to the most a 16-bit JPEG segment length allows, so the
  // checker must walk a near-maximal segment.
  const std::string big_app1 = "Exif\0\0"s + std::string(65000, 'x');
  const std::string with_restarts = MakeJPEG(40, 40, kTeal, {.restart_rows = 1, .app1 = big_app1});
  // restart_rows = 1 must really emit an RST0 marker (FF D0); without one this case would not test
  // restarts.
  ASSERT_NE(with_restarts.find("\xFF\xD0"s), std::string::npos);
  const Case cases[] = {
      {"baseline JPEG", Jpeg(), true},
      {"progressive JPEG", ProgressiveJpeg(), true},
      {"JPEG with restart markers and a 65 KB APP1", with_restarts, true},
      {"PNG", Png(), true},
      {"interlaced 16-bit PNG", MakePNG({9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16, {1, 2, 3, 4}, true}),
       true},
      {"PNG with a 200 KB chunk", WithChunk(Png(), "teXt", std::string(200000, 'p')), true},
      {"HEIC", Heic(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectComplete(c.image, "whole");
    // The trailer contains FF D8, a start marker, yet must still pass. HEIC cases skip this
    // trailer check.
    if (c.trailer_allowed) ExpectComplete(c.image + "TRAILER\xFF\xD8 more", "with a trailer");
    // Every cut point for small images, a stride for big ones.
    const size_t stride = c.image.size() > 4096 ? 997 : 1;
    for (size_t cut = 0; cut < c.image.size(); cut += stride) {
      ExpectIncomplete(c.image.substr(0, cut), "cut at " + std::to_string(cut));
    }
    // The stride can skip the cut that leaves one byte short, so that cut is always checked.
    ExpectIncomplete(c.image.substr(0, c.image.size() - 1), "cut by one byte");
  }
}

TEST(ImageCompletenessTest, OnlyAnEndMarkerEndsAJpeg) {
  const std::string jpeg = Jpeg();
  // The splices below replace exactly the last two bytes, so the fixture must end in its EOI
  // marker.
  ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9"s);
  // Fill bytes before a marker are allowed; a restart marker or stuffed
  // 0xFF in the scan is no end.
  ExpectComplete(jpeg.substr(0, jpeg.size() - 2) + "\xFF\xFF\xFF\xD9"s, "fill before EOI");
  // The expected message shows that neither RST0 nor a stuffed FF 00 ends the JPEG.
  ExpectIncomplete(jpeg.substr(0, jpeg.size() - 2) + "\xFF\xD0\xFF\x00"s, "RST then stuffing",
                   "incomplete image: JPEG ends before its end marker");
  // An APP1 length of 1 is shorter than its own 2-byte length field; the image must fail even
  // though an EOI follows.
  ExpectIncomplete("\xFF\xD8\xFF\xE1\x00\x01"s + std::string(10, 'x') + "\xFF\xD9"s,
                   "a segment length below 2");
}

TEST(ImageCompletenessTest, AJpegCutAfterItsThumbnailIsIncomplete) {
  // Exif keeps a whole thumbnail JPEG, SOI to EOI, inside APP1: its end
  // marker is not the photo's.
  const std::string thumbnail = MakeJPEG(8, 8, kTeal);
  const std::string photo = MakeJPEG(32, 32, kTeal, {.app1 = "Exif\0\0"s + thumbnail});
  // Cutting right after the embedded thumbnail leaves a file whose last two bytes are FF D9, so a
  // checker that only looks at the tail would be fooled.
  const size_t thumbnail_at = photo.find(thumbnail);
  ASSERT_NE(thumbnail_at, std::string::npos);
  ExpectComplete(photo, "whole");
  ExpectIncomplete(photo.substr(0, thumbnail_at + thumbnail.size()), "cut after the thumbnail",
                   "incomplete image: JPEG ends before its end marker");
}

TEST(ImageCompletenessTest, APreallocatedFileStillBeingFilledIsIncomplete) {
  // The zeroed half of the JPEG removes its EOI. In the PNG it reaches the 300-byte teXt chunk,
  // whose CRC then fails.
  ExpectIncomplete(HalfFilled(Jpeg()), "JPEG", "incomplete image: JPEG ends before its end marker");
  const std::string png = WithChunk(Png(), "teXt", std::string(300, 't'));
  ExpectIncomplete(HalfFilled(png), "PNG", "incomplete image: PNG chunk teXt is damaged");
}

TEST(ImageCompletenessTest, PngChunksMustBeIntactAndStartWithIhdr) {
  std::string flipped = Png();
  // IEND takes the last 12 bytes, so size - 20 is 8 bytes before IEND.
  flipped[flipped.size() - 20] ^= 0x01;  // inside IDAT or its CRC
  ExpectIncomplete(flipped, "a flipped bit");
  // Bytes 0 to 7 are the signature and byte 33 begins the spliced tEXt chunk, so dropping 8 to 32
  // removes IHDR and leaves tEXt first.
  ExpectIncomplete(
      WithChunk(Png(), "tEXt", "a").substr(0, 8) + WithChunk(Png(), "tEXt", "a").substr(33),
      "no IHDR first", "incomplete image: PNG does not start with IHDR");
  // A length beyond the format's limit, which would overflow 32-bit sums.
  std::string huge = Png();
  // Offset 33 is the length field of the first chunk after IHDR; 0xFFFFFFF8 is above PNG's 2^31 -
  // 1 limit.
  huge.replace(33, 4, "\xFF\xFF\xFF\xF8"s);
  ExpectIncomplete(huge, "a huge chunk length");
}

TEST(ImageCompletenessTest, HeicNeedsItsMetadataAndAllItemData) {
  const std::string coded = "no codec decodes these bytes";
  const std::string heic = MakeBoxHEIC(coded);
  // Removes the last 5 bytes of mdat's coded data while iloc still claims them.
  ExpectIncomplete(heic.substr(0, heic.size() - 5), "mdat cut",
                   "incomplete image: HEIC ends before the data of its items");
  // iloc claims one byte more than mdat holds.
  ExpectIncomplete(MakeBoxHEIC(coded, coded.size() + 1), "iloc past the end",
                   "incomplete image: HEIC ends before the data of its items");
  // An extent length of 0 means "to the end of the file".
  ExpectComplete(MakeBoxHEIC(coded, 0), "extent to the end");
  // A copy that stopped right after ftyp.
  ExpectIncomplete(heic.substr(0, 24), "ftyp only", "incomplete image: HEIC has no meta box");
  // A box that claims more than the 64-bit size left in the file.
  ExpectIncomplete(heic + "\0\0\0\x01mdat\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0"s, "huge largesize",
                   "incomplete image: HEIC ends inside its mdat box");
  // A last box of size 0 runs to the end of the file.
  ExpectComplete(heic.substr(0, heic.size() - coded.size() - 8) + "\0\0\0\0mdat"s + coded,
                 "mdat to the end");
  // Meta without iloc: its 30 bytes removed and meta's size lowered to match.
  const size_t iloc_at = heic.find("iloc") - 4;
  // MakeBoxHEIC's iloc box is 30 bytes (8+4+2+2+2+2+2+4+4), and iloc_at is its size field, 4 bytes
  // before the type.
  std::string no_iloc = heic.substr(0, iloc_at) + heic.substr(iloc_at + 30);
  // ftyp is 24 bytes (8+4+4+8), so meta's size field starts at 24 and byte 27 is its low byte.
  no_iloc[24 + 3] = static_cast<char>(static_cast<unsigned char>(no_iloc[24 + 3]) - 30);
  ExpectIncomplete(no_iloc, "no iloc", "incomplete image: HEIC has no item locations");
}

// Big-endian encoders used to build ISO boxes by hand.
std::string U16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string U32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string U64(uint64_t v) {
  return U32(static_cast<uint32_t>(v >> 32)) + U32(static_cast<uint32_t>(v));
}
std::string Box(const std::string& type, const std::string& contents) {
  // A box's 32-bit size counts its own 8-byte header.
  return U32(static_cast<uint32_t>(8 + contents.size())) + type + contents;
}

// ftyp, then mdat holding `coded` at offset 32, then meta with the given
// iloc contents (version and flags included).
std::string HeicWithIloc(const std::string& coded, const std::string& iloc) {
  // ftyp is 24 bytes and mdat's header 8, which puts coded at offset 32.
  return Box("ftyp", "heic"s + U32(0) + "mif1heic") + Box("mdat", coded) +
         Box("meta", U32(0) + Box("hdlr", U32(0) + U32(0) + "pict" + std::string(13, '\0')) +
                         Box("iloc", iloc));
}

TEST(ImageCompletenessTest, ItemLocationsOfEveryVersionAreRead) {
  const std::string coded = "no codec decodes these bytes";
  const uint32_t length = static_cast<uint32_t>(coded.size());
  // Version 1: 8-byte offsets and lengths, 4-byte base offset and index.
  auto v1 = [](uint32_t method, uint32_t base, uint64_t offset, uint64_t length) {
    // Fields in order: version 1, flags, 8-byte offset and length sizes (0x88), 4-byte base and
    // index sizes (0x44), one item with ID 1, the construction method, data reference 0, base, one
    // extent with index 7, then offset and length.
    return "\1\0\0\0"s + "\x88\x44"s + U16(1) + U16(1) + U16(method) + U16(0) + U32(base) + U16(1) +
           U32(7) + U64(offset) + U64(length);
  };
  // Version 2: 32-bit item count and ID, 4-byte offsets and lengths, no base.
  auto v2 = [](uint32_t method, uint32_t offset, uint32_t length) {
    // Base and index sizes are 0 (0x00). Item ID 70000 does not fit in 16 bits, so the 32-bit
    // field of version 2 is exercised.
    return "\2\0\0\0"s + "\x44\x00"s + U32(1) + U32(70000) + U16(method) + U16(0) + U16(1) +
           U32(offset) + U32(length);
  };
  // meta follows mdat here, so "past the end" is measured from the file's end.
  const uint32_t v1_size = static_cast<uint32_t>(HeicWithIloc(coded, v1(0, 0, 0, 0)).size());
  const uint32_t v2_size = static_cast<uint32_t>(HeicWithIloc(coded, v2(0, 0, 0)).size());
  struct Case {
    const char* name;
    std::string iloc;
    bool complete;
  };
  // For "v1 to the last byte", base 30 plus offset size - 35 is size - 5, and a length of 5 ends
  // exactly at the end of the file. Methods 1 (idat) and 2 (item) give offsets that are not file
  // positions, so far offsets pass. 0xFFFFFFFF plus 2^64 - 5 wraps past 64 bits. Version 3 and
  // 3-byte field sizes are unknown.
  const Case cases[] = {
      {"v1 inside mdat", v1(0, 30, 2, length), true},
      {"v1 to the last byte", v1(0, 30, v1_size - 35, 5), true},
      {"v1 one byte past", v1(0, 30, v1_size - 35, 6), false},
      {"v1 in idat, far away", v1(1, 0, 1u << 30, 5), true},
      {"v1 from another item", v1(2, 0, 1u << 30, 5), true},
      {"v1 offsets that overflow 64 bits", v1(0, 0xFFFFFFFF, ~uint64_t{0} - 4, 8), false},
      {"v2 inside", v2(0, 32, length), true},
      {"v2 to the last byte", v2(0, v2_size - 5, 5), true},
      {"v2 one byte past", v2(0, v2_size - 5, 6), false},
      {"unknown version", "\3\0\0\0"s + "\x44\x00"s + U16(0), false},
      {"odd field sizes", "\0\0\0\0"s + "\x33\x00"s + U16(0), false},
      {"two items declared, one present",
       "\0\0\0\0"s + "\x44\x00"s + U16(2) + U16(1) + U16(0) + U16(1) + U32(32) + U32(length),
       false},
  };
  for (const Case& c : cases) {
    const std::string heic = HeicWithIloc(coded, c.iloc);
    if (c.complete) {
      ExpectComplete(heic, c.name);
    } else {
      ExpectIncomplete(heic, c.name);
    }
  }
}

TEST(ImageCompletenessTest, ARealHeicIsComplete) {
  const std::string heic = testing::MakeHEIC(16, 16, kTeal);
  if (heic.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
  ExpectComplete(heic, "whole");
  // A stride of 7 keeps the number of cuts small while still hitting every part of the box
  // structure.
  for (size_t cut = 0; cut < heic.size(); cut += 7) ExpectIncomplete(heic.substr(0, cut), "cut");
}

TEST(ImageCompletenessTest, OtherBytesAreNotAnImage) {
  // Empty bytes, text, a lone FF, a cut PNG signature, and an ISO file whose brand is mp42 rather
  // than HEIC.
  for (const std::string& data : {""s, "just some words"s, "\xFF"s, "\x89PNG"s,
                                  "\0\0\0\x18"
                                  "ftypmp42\0\0\0\0mp42isom"s}) {
    ExpectIncomplete(data, "not an image", "incomplete image: not a JPEG, PNG or HEIC image");
  }
}

TEST(ImageCompletenessTest, AFileIsJudgedAsItsBytesAre) {
  corvane::testing::TempDir dir;
  const std::string png = WithChunk(Png(), "teXt", std::string(150000, 'p'));
  // Noise at full quality: a scan over several read windows of the file,
  // with a stuffed 0xFF every few hundred bytes.
  const std::string noisy = testing::EncodeTestJPEG(
      400, 400,
      [](int x, int y) {
        // Per-pixel hash noise that compresses poorly, so the scan is long and full of FF bytes
        // that need stuffing.
        const unsigned v = (static_cast<unsigned>(x) * 2654435761u) ^ (y * 40503u + x * y);
        return std::array<unsigned char, 3>{static_cast<unsigned char>(v),
                                            static_cast<unsigned char>(v >> 8),
                                            static_cast<unsigned char>(v >> 16)};
      },
      {.quality = 100});
  // The noisy JPEG must span more than three read windows, so that parsing crosses window
  // boundaries.
  ASSERT_GT(noisy.size(), 3 * ImageSource::kMaxRead);
  ExpectComplete(noisy, "noisy JPEG");
  ExpectIncomplete(noisy.substr(0, noisy.size() - 2), "noisy JPEG without its end marker");
  // 2 * kMaxRead + 1 ends one byte into the third read window.
  const std::string cases[] = {png,
                               png.substr(0, 70000),
                               png.substr(0, png.size() - 1),
                               HalfFilled(png),
                               Jpeg(),
                               Jpeg().substr(0, 300),
                               noisy,
                               noisy.substr(0, 2 * ImageSource::kMaxRead + 1),
                               noisy.substr(0, noisy.size() - 2),
                               HalfFilled(noisy),
                               Heic(),
                               "words"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = dir.Sub("photo-" + std::to_string(i));
    corvane::testing::WriteTextFile(path, cases[i]);
    Status from_file = CheckImageComplete(path);
    Status from_memory = CheckImageDataComplete(cases[i]);
    // The file path and the in-memory path must give the same verdict and, on failure, the same
    // error.
    ASSERT_EQ(from_file.has_value(), from_memory.has_value()) << i;
    if (!from_file) {
      EXPECT_EQ(from_file.error(), from_memory.error()) << i;
    }
  }
  // A missing file is kNotFound, not kIncomplete.
  Status missing = CheckImageComplete(dir.Sub("absent.jpg"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message();
}

TEST(ImageCompletenessTest, AFileCutWhileItIsReadIsIncomplete) {
  corvane::testing::TempDir dir;
  const std::string path = dir.Sub("photo.png");
  const std::string png = WithChunk(Png(), "teXt", std::string(150000, 'p'));
  corvane::testing::WriteTextFile(path, png);
  Result<std::unique_ptr<FileImageSource>> source = FileImageSource::Open(path);
  ASSERT_TRUE(source) << source.error().message();
  // The source was opened while the file was whole, and the file is then cut to 1000 bytes.
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  // The requested range reaches past the new length of 1000 bytes, so the read must fail as
  // kIncomplete rather than return short data.
  Result<std::string_view> read = (*source)->Read(100000, 16);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::kIncomplete)) << read.error().message();
}

}  // namespace
}  // namespace corvane::clinicalimage::convert
