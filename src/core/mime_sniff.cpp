#include "core/mime_sniff.h"

#include <cstdint>

namespace corvane {
namespace {

using namespace std::string_view_literals;

// The white space and tag-terminating bytes of the sniffing rules.
bool IsWhiteSpace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}
bool IsTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

enum class Kind : std::uint8_t {
  kHtml,    // a tag, ASCII case-insensitive, then a tag-terminating byte
  kExact,   // a prefix
  kMasked,  // a prefix compared under a mask
  kMp4,     // an ISO base-media "ftyp" box naming an "mp4" brand
  kText,    // no binary control byte at all
};

struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // kMasked only, as long as the pattern
  bool skip_white_space;  // kMasked: the pattern starts after leading white space
  std::string_view type;
};

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

constexpr Signature Html(std::string_view tag) { return {Kind::kHtml, tag, {}, false, kHtmlType}; }
constexpr Signature Exact(std::string_view prefix, std::string_view type) {
  return {Kind::kExact, prefix, {}, false, type};
}
constexpr Signature Masked(std::string_view pattern, std::string_view mask, std::string_view type,
                           bool skip_white_space = false) {
  return {Kind::kMasked, pattern, mask, skip_white_space, type};
}

// Embedded OpenType fonts carry "LP" at offset 34.
constexpr std::string_view kEotPattern =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv;
constexpr std::string_view kEotMask =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv;
static_assert(kEotPattern.size() == 36 && kEotPattern.substr(34) == "LP");
static_assert(kEotMask.size() == 36 && kEotMask.substr(34) == "\xFF\xFF");

// The order matters: the first match wins. Hex escapes are split from a
// following letter that is itself a hex digit ("\x00" "AIFF").
constexpr Signature kSignatures[] = {
    Html("<!DOCTYPE HTML"),
    Html("<HTML"),
    Html("<HEAD"),
    Html("<SCRIPT"),
    Html("<IFRAME"),
    Html("<H1"),
    Html("<DIV"),
    Html("<FONT"),
    Html("<TABLE"),
    Html("<A"),
    Html("<STYLE"),
    Html("<TITLE"),
    Html("<B"),
    Html("<BODY"),
    Html("<BR"),
    Html("<P"),
    Html("<!--"),
    Masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", true),
    Exact("%PDF-", "application/pdf"),
    Exact("%!PS-Adobe-", "application/postscript"),

    // Byte-order marks.
    Masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    Masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
    Masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"),

    // Images.
    Exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    Exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    Exact("BM", "image/bmp"),
    Exact("GIF87a", "image/gif"),
    Exact("GIF89a", "image/gif"),
    Masked("RIFF\x00\x00\x00\x00WEBPVP"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"),
    Exact("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
    Exact("\xFF\xD8\xFF", "image/jpeg"),

    // Audio and video.
    Masked("FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
    Exact("ID3", "audio/mpeg"),
    Exact("OggS\x00"sv, "application/ogg"),
    Exact("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    Masked("RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"),
    Masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"),
    {Kind::kMp4, {}, {}, false, "video/mp4"},
    Exact("\x1A\x45\xDF\xA3", "video/webm"),

    // Fonts. Embedded OpenType: 34 bytes of anything, then "LP".
    Masked(kEotPattern, kEotMask, "application/vnd.ms-fontobject"),
    Exact("\x00\x01\x00\x00"sv, "font/ttf"),
    Exact("OTTO", "font/otf"),
    Exact("ttcf", "font/collection"),
    Exact("wOFF", "font/woff"),
    Exact("wOF2", "font/woff2"),

    // Archives.
    Exact("\x1F\x8B\x08", "application/x-gzip"),
    Exact("PK\x03\x04", "application/zip"),
    Exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),      // RAR 1.5 to 4
    Exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),  // RAR 5
    Exact("\x00\x61\x73\x6D"sv, "application/wasm"),

    {Kind::kText, {}, {}, false, "text/plain; charset=utf-8"},
};

bool MatchesHtml(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto want = static_cast<unsigned char>(tag[i]);
    auto got = static_cast<unsigned char>(data[i]);
    if (want >= 'A' && want <= 'Z') got &= 0xDF;  // upper-case a letter
    if (got != want) return false;
  }
  return IsTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

bool MatchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// An "ftyp" box that fits in the data and lists a brand starting "mp4",
// either as the major brand or among the compatible ones.
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::size_t box_size = 0;
  for (int i = 0; i < 4; ++i) box_size = box_size << 8 | static_cast<unsigned char>(data[i]);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;  // the major brand's version, not a brand
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool IsBinaryControl(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool MatchesText(std::string_view data) {
  for (char c : data) {
    if (IsBinaryControl(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() &&
         IsWhiteSpace(static_cast<unsigned char>(data[first_non_ws]))) {
    ++first_non_ws;
  }
  const std::string_view trimmed = data.substr(first_non_ws);
  for (const Signature& sig : kSignatures) {
    bool match = false;
    switch (sig.kind) {
      case Kind::kHtml:
        match = MatchesHtml(trimmed, sig.pattern);
        break;
      case Kind::kExact:
        match = data.starts_with(sig.pattern);
        break;
      case Kind::kMasked:
        match = MatchesMasked(sig.skip_white_space ? trimmed : data, sig.pattern, sig.mask);
        break;
      case Kind::kMp4:
        match = MatchesMp4(data);
        break;
      case Kind::kText:
        match = MatchesText(trimmed);
        break;
    }
    if (match) return std::string(sig.type);
  }
  return "application/octet-stream";
}

}  // namespace corvane
