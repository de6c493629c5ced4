#include "core/json_encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/base64.h"
#include "core/json_text.h"
#include "core/utf8.h"

namespace corvane::json {
namespace {

// Marks a binary node as embedded raw JSON text.
constexpr std::uint8_t kRawSubtype = 0x72;

constexpr char kHex[] = "0123456789abcdef";

// Whether an ASCII byte must be written as an escape, by table: the test
// runs for every byte of prompts megabytes long.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 128> table{};
  for (unsigned char c = 0; c < 0x20; ++c) table[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) table[c] = true;
  return table;
}();
constexpr bool NeedsEscape(unsigned char c) { return kNeedsEscape[c]; }

// Whether none of the eight bytes of `w` needs a look of its own: all ASCII,
// none a control character or one of " \\ < > &.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr bool HasZeroByte(std::uint64_t x) { return ((x - kOnes) & ~x & kHighBits) != 0; }
constexpr bool HasByte(std::uint64_t w, unsigned char b) { return HasZeroByte(w ^ (kOnes * b)); }
constexpr bool AllPlainAscii(std::uint64_t w) {
  // A byte below 0x20 borrows into its own high bit; exact for ASCII bytes.
  return (w & kHighBits) == 0 && ((w - kOnes * 0x20) & ~w & kHighBits) == 0 && !HasByte(w, '"') &&
         !HasByte(w, '\\') && !HasByte(w, '<') && !HasByte(w, '>') && !HasByte(w, '&');
}

// A well-formed two-byte sequence (U+0080 to U+07FF: Cyrillic, Greek,
// Hebrew, Arabic...) at s[i], recognised without decoding it.
bool IsTwoByteSequence(std::string_view s, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  return lead >= 0xC2 && lead <= 0xDF && i + 1 < s.size() &&
         (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80;
}

void WriteEscape(unsigned char c, std::string* out) {
  switch (c) {
    case '"':
      *out += "\\\"";
      return;
    case '\\':
      *out += "\\\\";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    default:
      *out += "\\u00";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
  }
}

// Runs of bytes that need no escape are copied whole: prompts carry the
// patient's records, megabytes of mostly plain text.
void WriteString(std::string_view s, std::string* out) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  std::size_t copied = 0;  // s[copied, i) is plain and not yet written
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && !NeedsEscape(c)) {
      ++i;
      // Plain ASCII text runs on: eight bytes at a time while it lasts.
      std::uint64_t word;
      while (i + sizeof word <= s.size()) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (!AllPlainAscii(word)) break;
        i += sizeof word;
      }
      continue;
    }
    if (IsTwoByteSequence(s, i)) {
      // Letters of one alphabet run on too.
      do {
        i += 2;
      } while (i < s.size() && IsTwoByteSequence(s, i));
      continue;
    }
    std::size_t n = 1;
    const char* escape = nullptr;
    if (c >= 0x80) {
      char32_t rune;
      n = DecodeUtf8(s, i, &rune);
      if (n == 0) {
        n = 1;
        escape = "\\ufffd";
      } else if (rune == 0x2028 || rune == 0x2029) {
        escape = rune == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        i += n;  // valid UTF-8 is written as it is
        continue;
      }
    }
    out->append(s.data() + copied, i - copied);
    if (escape != nullptr) {
      *out += escape;
    } else {
      WriteEscape(c, out);
    }
    i += n;
    copied = i;
  }
  out->append(s.data() + copied, s.size() - copied);
  out->push_back('"');
}

// Shortest text that reads back as the same double; plain decimal for
// magnitudes in [1e-6, 1e21), exponent form otherwise with a one-digit
// minimum exponent (1e-7, not 1e-07).
void WriteFloat(double d, std::string* out) {
  if (!std::isfinite(d)) {
    *out += "null";
    return;
  }
  const double magnitude = std::fabs(d);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, d,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out->append(text.substr(0, n - 2));
    out->push_back(text[n - 1]);
    return;
  }
  out->append(text);
}

template <class J>
void Write(const J& v, std::string* out) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::object: {
      out->push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        WriteString(it.key(), out);
        out->push_back(':');
        Write(it.value(), out);
      }
      out->push_back('}');
      return;
    }
    case value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out->push_back(',');
        first = false;
        Write(element, out);
      }
      out->push_back(']');
      return;
    }
    case value_t::string:
      WriteString(v.template get_ref<const std::string&>(), out);
      return;
    case value_t::boolean:
      *out += v.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      *out += std::to_string(v.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      *out += std::to_string(v.template get<std::uint64_t>());
      return;
    case value_t::number_float:
      WriteFloat(v.template get<double>(), out);
      return;
    case value_t::binary: {
      const auto& bytes = v.get_binary();
      std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (bytes.has_subtype() && bytes.subtype() == kRawSubtype) {
        text::AppendCompact(data, out);
      } else {
        WriteString(Base64Encode(data), out);
      }
      return;
    }
    case value_t::null:
    case value_t::discarded:
    default:
      *out += "null";
  }
}

// About the encoded size: the text of every string and key plus the
// punctuation around them. Request bodies carry megabytes (records, photos);
// sizing the output once saves copying it at every doubling.
template <class J>
std::size_t TextSize(const J& value) {
  using value_t = typename J::value_t;
  switch (value.type()) {
    case value_t::object: {
      std::size_t size = 2;
      for (auto it = value.begin(); it != value.end(); ++it) {
        size += it.key().size() + 4 + TextSize(it.value());
      }
      return size;
    }
    case value_t::array: {
      std::size_t size = 2;
      for (const auto& element : value) size += 1 + TextSize(element);
      return size;
    }
    case value_t::string:
      return value.template get_ref<const std::string&>().size() + 2;
    case value_t::binary:
      return value.get_binary().size();
    default:
      return 8;
  }
}

template <class J>
std::string EncodeAny(const J& value) {
  std::string out;
  out.reserve(TextSize(value));
  Write(value, &out);
  return out;
}

}  // namespace

std::string Encode(const Json& value) { return EncodeAny(value); }
std::string Encode(const OrderedJson& value) { return EncodeAny(value); }

std::string EncodeReply(const Json& value) { return Encode(value) + "\n"; }
std::string EncodeReply(const OrderedJson& value) { return Encode(value) + "\n"; }

std::string EncodeIndented(const Json& value, int indent) {
  return text::Indent(Encode(value), indent);
}
std::string EncodeIndented(const OrderedJson& value, int indent) {
  return text::Indent(Encode(value), indent);
}

OrderedJson EmbedRaw(const RawJson& raw) {
  if (raw.text.empty() || !OrderedJson::accept(raw.text)) return nullptr;
  return OrderedJson::binary(
      OrderedJson::binary_t::container_type(raw.text.begin(), raw.text.end()), kRawSubtype);
}

RawJson ToRaw(const Json& value) { return RawJson{Encode(value)}; }
RawJson ToRaw(const OrderedJson& value) { return RawJson{Encode(value)}; }

}  // namespace corvane::json
