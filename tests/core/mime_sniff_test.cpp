/*
 * Table-driven test of SniffContentType. Each SniffCase gives input bytes and the content type
 * expected back, and the parameterised suite runs one test per row, named after the case. Rows
 * cover markup, documents, byte-order marks, images, audio and video, fonts, archives and the
 * text-or-binary fallback. They include near misses that must fall through to plain text or
 * application/octet-stream, and the final rows pin that only the first 512 bytes are examined.
 */
#include "core/mime_sniff.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

struct SniffCase {
  const char* name;
  std::string data;
  std::string want;
};

// An ISO base-media file: a box of `size` bytes holding "ftyp" and brands.
std::string FtypBox(unsigned size, const std::string& brands) {
  // The four size bytes are big-endian with the two high bytes zero, so sizes up to 65535 fit.
  // FtypBox(16, eight brand bytes) gives 4 + 4 + 8 = 16 bytes, matching its stated size.
  std::string box = {'\0', '\0', static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)};
  return box + "ftyp" + brands;
}

// Lets gtest print the case name instead of raw bytes when a row fails.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffContentTypeTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffContentTypeTest, Detects) {
  EXPECT_EQ(SniffContentType(GetParam().data), GetParam().want);
}

// Expected strings include the charset suffix, which is part of the returned value.
const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
const std::string kBinary = "application/octet-stream";

// In the MP4 rows, the box must fit inside the data and its size must be a multiple of four, and
// the brand is taken from the major brand or the compatible list, never from the version field. In
// the last rows, a NUL at offset 512 and a tag starting at 510 both lie beyond the examined
// prefix. The name generator turns each row's name into the test suffix, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, SniffContentTypeTest,
    ::testing::Values(
        // Markup: leading white space skipped, tags case-insensitive, and a
        // tag must end in a blank or ">".
        SniffCase{"Empty", "", kText}, SniffCase{"Doctype", "<!DOCTYPE HTML><html>", kHtml},
        SniffCase{"LowerCaseAfterWhiteSpace", " \t\r\n\x0c<html><body>", kHtml},
        SniffCase{"ParagraphWithBlank", "<p hello", kHtml},
        SniffCase{"Comment", "<!-- x -->", kHtml},
        SniffCase{"TagNeedsTerminator", "<htmlish>", kText},
        SniffCase{"TagAtEndIsNotHtml", "<a", kText},
        SniffCase{"Xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        SniffCase{"Pdf", "%PDF-1.7\n", "application/pdf"},
        SniffCase{"PdfNotAfterWhiteSpace", " %PDF-1.7", kText},
        SniffCase{"PostScript", "%!PS-Adobe-3.0", "application/postscript"},
        // Byte-order marks need four bytes.
        SniffCase{"Utf16BigEndian", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
        SniffCase{"Utf16LittleEndian", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
        SniffCase{"Utf8Bom", "\xEF\xBB\xBFhi", kText},
        SniffCase{"ShortBomIsText", "\xFE\xFF"s, kText},
        // Images.
        SniffCase{"Png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        SniffCase{"Jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        SniffCase{"Gif87", "GIF87a", "image/gif"}, SniffCase{"Gif89", "GIF89a\x01\0"s, "image/gif"},
        SniffCase{"Bmp", "BM\x3E\0\0\0"s, "image/bmp"},
        SniffCase{"Webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        SniffCase{"RiffWithoutVp", "RIFF\x24\0\0\0WEBPXX"s, kBinary},
        SniffCase{"Icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
        SniffCase{"Cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
        // Audio and video.
        SniffCase{"Wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
        SniffCase{"Avi",
                  "RIFF\x24\0\0\0"
                  "AVI LIST"s,
                  "video/avi"},
        SniffCase{"Aiff",
                  "FORM\0\0\0\x20"
                  "AIFFCOMM"s,
                  "audio/aiff"},
        SniffCase{"Mp3WithId3", "ID3\x03\0\0\0\0\x0f"s, "audio/mpeg"},
        SniffCase{"Ogg", "OggS\0\x02"s, "application/ogg"},
        SniffCase{"OggWrongCase", "oggS\0"s, kBinary},
        SniffCase{"Midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
        SniffCase{"Webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},
        SniffCase{"Mp4MajorBrand", FtypBox(16, "mp42\0\0\0\0"s), "video/mp4"},
        SniffCase{"Mp4CompatibleBrand", FtypBox(20, "isom\0\0\x02\0mp41"s), "video/mp4"},
        SniffCase{"Mp4VersionIsNoBrand", FtypBox(16, "isommp4\0"s), kBinary},
        SniffCase{"Mp4BoxLongerThanData", FtypBox(24, "mp42\0\0\0\0"s), kBinary},
        SniffCase{"Mp4BoxSizeNotMultipleOfFour", FtypBox(18, "mp42\0\0\0\0\0\0"s), kBinary},
        SniffCase{"HeicIsNotSniffed", FtypBox(24, "heic\0\0\0\0mif1heic"s), kBinary},
        // Fonts.
        SniffCase{"EmbeddedOpenType", std::string(34, '\x01') + "LP",
                  "application/vnd.ms-fontobject"},
        SniffCase{"TrueType", "\0\x01\0\0\0\x0e"s, "font/ttf"},
        SniffCase{"OpenType", "OTTO\0\x0b"s, "font/otf"},
        SniffCase{"Collection", "ttcf\0\x01"s, "font/collection"},
        SniffCase{"Woff", "wOFF\0\x01"s, "font/woff"},
        SniffCase{"Woff2", "wOF2\0\x01"s, "font/woff2"},
        // Archives and WebAssembly.
        SniffCase{"Gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
        SniffCase{"Zip", "PK\x03\x04\x14\0"s, "application/zip"},
        SniffCase{"Rar4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        SniffCase{"Rar5", "Rar!\x1A\x07\x01\0"s, "application/x-rar-compressed"},
        SniffCase{"SevenZipIsNotListed", "7z\xBC\xAF\x27\x1C"s, kBinary},
        SniffCase{"Wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
        // Text or binary: 0x09, 0x0A, 0x0C, 0x0D and 0x1B are text.
        SniffCase{"PlainText", "hello, world\n", kText},
        SniffCase{"TextControls",
                  "a\tb\nc\x0c"
                  "d\re\x1b"
                  "f",
                  kText},
        SniffCase{"Nul", "a\0b"s, kBinary},
        SniffCase{"VerticalTab",
                  "a\x0b"
                  "b",
                  kBinary},
        SniffCase{"Utf8Text", "\xD0\x9F\xD1\x80\xD0\xB8", kText},
        // Only the first 512 bytes count.
        SniffCase{"BinaryByteAt511", std::string(511, 'a') + "\0"s, kBinary},
        SniffCase{"BinaryByteAt512", std::string(512, 'a') + "\0"s, kText},
        SniffCase{"TagPastTheLimit", std::string(510, ' ') + "<html>", kText}),
    [](const ::testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
