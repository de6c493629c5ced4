/*
 * Parses JSON text into an ordered tree and walks its objects into records through ObjectReader.
 * Parse repairs invalid UTF-8, trims the input to one value, refuses deep nesting and hands the
 * text to nlohmann. The trimmed text is kept as the source, so MemberSpans and ElementSources can
 * slice out each member's and element's exact bytes. A reader folds every key once when it is
 * built, and Claim marks the members that each Field or Object call names. Absorb keeps only the
 * failure with the lowest member index. Finish must run after all fields are declared: in strict
 * mode it adds the first unclaimed key, then returns the kept error.
 */
#include "core/json_reader.h"

#include <climits>
#include <cmath>
#include <limits>

#include "core/json_encode.h"
#include "core/json_text.h"
#include "core/quote.h"
#include "core/utf8.h"

namespace corvane::json {
namespace {

// Keys match under Unicode simple case folding. For the ASCII keys our
// records use, that is ASCII case plus the two non-ASCII letters that fold
// onto ASCII ones: KELVIN SIGN onto "k" and LATIN SMALL LETTER LONG S onto "s".
std::string FoldKey(std::string_view key) {
  // Builds the folded key byte by byte. Bytes that are neither A–Z nor the start of one of the two
  // sequences below are copied unchanged, so other non-ASCII letters keep their case.
  std::string folded;
  folded.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded.push_back('k');
      // Skips the two remaining bytes of the three-byte sequence; the loop's ++i consumes the
      // first.
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded.push_back('s');
      i += 1;
    } else {
      folded.push_back(c);
    }
  }
  return folded;
}

// Names a value's JSON kind for error messages. Every numeric representation reports as "number",
// and any other type, null included, reports as "null".
std::string_view KindOf(const OrderedJson& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object:
      return "object";
    case nlohmann::detail::value_t::array:
      return "array";
    case nlohmann::detail::value_t::string:
      return "string";
    case nlohmann::detail::value_t::boolean:
      return "bool";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest ("parse error at line 1, column 6: ...") is what a reader needs.
Error ParseFailure(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  // Only the text up to the first "] " is cut. A message without a leading bracket, or without
  // that separator, is kept whole.
  if (!text.empty() && text.front() == '[') {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return Error(std::string(text));
}

// Formats one byte in single quotes for the "invalid character" message. For most bytes Quote's
// escaping is kept and only its first and last characters are replaced; the two quote characters
// are spelled out directly instead.
std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string quoted = Quote(std::string_view(&c, 1));
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

// Counts brackets outside strings; the parser itself judges whether they
// balance. Runs before anything is built, so no walk ever meets a tree
// deeper than the limit.
Status CheckNesting(std::string_view text) {
  int depth = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (c == '"') {
      // Strings are skipped whole, so brackets inside a string value such as "[[" never count.
      pos = text::SkipString(text, pos);
      continue;
    }
    if (c == '[' || c == '{') {
      // With 65 nested "[" this fails on the 65th, before any parser runs.
      if (++depth > kMaxNestingDepth) {
        return Error("json: nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++pos;
  }
  return OkStatus();
}

struct Parsed {
  OrderedJson value;
  std::string text;  // the value's own text, invalid UTF-8 replaced
};

Result<Parsed> Parse(std::string_view input, bool first_value_only) {
  // Repair comes first, so every offset below, and every source span later sliced from
  // parsed.text, refers to the repaired text rather than the input bytes.
  std::string text = IsValidUtf8(input) ? std::string(input) : ToValidUtf8(input);
  const std::size_t start = text::SkipSpace(text, 0);
  if (start == text.size()) {
    // Input of blanks only counts as empty. The two modes word this error differently.
    return Error(first_value_only ? "EOF" : "unexpected end of JSON input");
  }
  std::size_t end = text.size();
  if (first_value_only) {
    // For "12x", SkipValue stops at 2 and 'x' is not a blank, so this fails naming 'x'. For
    // "nullx" the literal ends at 4 and fails the same way. For "{}x" the trailing text is simply
    // dropped.
    end = text::SkipValue(text, start);
    // A scalar must be followed by a blank or the end; an object or
    // array ends at its closing bracket.
    const char first = text[start];
    if (first != '{' && first != '[' && end < text.size() && !text::IsSpace(text[end])) {
      return Error("invalid character " + QuoteChar(text[end]) + " after top-level value");
    }
  } else {
    while (end > start && text::IsSpace(text[end - 1])) --end;
  }
  Parsed parsed;
  // Cutting the text to [start, end) leaves only the value's text. Both the nesting check and the
  // parser see this text, and it becomes the source for member spans.
  text.resize(end);
  text.erase(0, start);
  if (Status nesting = CheckNesting(text); !nesting) return nesting.error();
  try {
    parsed.value = OrderedJson::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return ParseFailure(e);
  }
  parsed.text = std::move(text);
  return parsed;
}

// The decoded key of the string literal at the start of `literal`.
std::string KeyOf(std::string_view literal) {
  // Without a backslash, the bytes between the first and last bytes of the literal are already the
  // decoded key.
  if (literal.size() >= 2 && literal.find('\\') == std::string_view::npos) {
    return std::string(literal.substr(1, literal.size() - 2));
  }
  // Escaped keys go through the parser with exceptions off; anything that does not parse as a
  // string yields an empty key.
  const OrderedJson key = OrderedJson::parse(literal, nullptr, /*allow_exceptions=*/false);
  return key.is_string() ? key.get<std::string>() : std::string();
}

// The text of each member's value of the object whose text is `source`, in
// the order of obj. A key written twice keeps its last text, as obj keeps its
// last value.
std::vector<std::string_view> MemberSpans(std::string_view source,
                                          const OrderedJson::object_t& obj) {
  // Slots are indexed by each key's position in obj, which keeps members in insertion order, so
  // the spans line up with folded_keys_ and claimed_.
  std::vector<std::string_view> spans(obj.size());
  std::size_t pos = text::SkipSpace(source, 0);
  // Any text that does not fit the expected object shape returns an empty vector, and MemberSource
  // then reports no source for every member.
  if (pos >= source.size() || source[pos] != '{') return {};
  pos = text::SkipSpace(source, pos + 1);
  while (pos < source.size() && source[pos] == '"') {
    const std::size_t key_end = text::SkipString(source, pos);
    const auto it = obj.find(KeyOf(source.substr(pos, key_end - pos)));
    pos = text::SkipSpace(source, key_end);
    if (pos >= source.size() || source[pos] != ':') return {};
    pos = text::SkipSpace(source, pos + 1);
    const std::size_t value_end = text::SkipValue(source, pos);
    // A key the tree does not hold means the text and the tree disagree, so all spans are dropped
    // rather than misplaced.
    if (it == obj.end()) return {};
    spans[static_cast<std::size_t>(it - obj.begin())] = source.substr(pos, value_end - pos);
    pos = text::SkipSpace(source, value_end);
    if (pos < source.size() && source[pos] == ',') pos = text::SkipSpace(source, pos + 1);
  }
  return spans;
}

}  // namespace

Result<OrderedJson> ParseFirstValue(std::string_view body) {
  auto parsed = Parse(body, /*first_value_only=*/true);
  if (!parsed) return parsed.error();
  return std::move(parsed->value);
}

Result<OrderedJson> ParseDocument(std::string_view text) {
  auto parsed = Parse(text, /*first_value_only=*/false);
  if (!parsed) return parsed.error();
  return std::move(parsed->value);
}

Result<OrderedJson> FromRaw(const RawJson& raw) { return ParseDocument(raw.text); }

ObjectReader::ObjectReader(const OrderedJson& value, DecodeMode mode, std::string_view source)
    : ObjectReader(value, mode, source, std::string()) {}

ObjectReader::ObjectReader(const OrderedJson& value, DecodeMode mode, std::string_view source,
                           std::string path)
    : value_(value), mode_(mode), source_(source), path_(std::move(path)) {
  // folded_keys_, claimed_ and member_sources_ line up with the object's members by index. A null
  // or non-object value leaves them empty, so Claim never matches and member() is never reached.
  if (value_.is_object()) {
    const auto& obj = value_.get_ref<const OrderedJson::object_t&>();
    folded_keys_.reserve(obj.size());
    for (const auto& [key, member_value] : obj) folded_keys_.push_back(FoldKey(key));
    claimed_.assign(obj.size(), false);
    if (!source_.empty()) member_sources_ = MemberSpans(source_, obj);
  } else if (!value_.is_null()) {
    if (path_.empty()) {
      // The error is filed under index 0. At the top level there is no field path to name, as in
      // "json: cannot decode array into object".
      Absorb(0, Error("json: cannot decode " + std::string(KindOf(value_)) + " into object"));
    } else {
      Absorb(0, Mismatch(value_, source_, path_, "object"));
    }
  }
}

const OrderedJson& ObjectReader::member(std::size_t i) const {
  const auto& obj = value_.get_ref<const OrderedJson::object_t&>();
  // Positional access works because the object keeps its members in a sequence. i must come from
  // Claim, which only yields indices of existing members.
  return (obj.begin() + static_cast<std::ptrdiff_t>(i))->second;
}

std::vector<std::size_t> ObjectReader::Claim(std::string_view key) {
  // Every matching member is returned, not only the first. With keys "Name" and "name", both are
  // stored in document order and the last wins, and each is marked known for Finish.
  std::vector<std::size_t> matches;
  const std::string folded = FoldKey(key);
  for (std::size_t i = 0; i < folded_keys_.size(); ++i) {
    if (folded_keys_[i] == folded) {
      claimed_[i] = true;
      matches.push_back(i);
    }
  }
  return matches;
}

std::string_view ObjectReader::MemberSource(std::size_t i) const {
  return i < member_sources_.size() ? member_sources_[i] : std::string_view();
}

// Splits the member's array text into one span per element, in order. A member without array
// source yields no spans, and callers then pass an empty source for each element.
std::vector<std::string_view> ObjectReader::ElementSources(std::size_t i) const {
  const std::string_view source = MemberSource(i);
  std::vector<std::string_view> spans;
  std::size_t pos = text::SkipSpace(source, 0);
  if (pos >= source.size() || source[pos] != '[') return spans;
  pos = text::SkipSpace(source, pos + 1);
  while (pos < source.size() && source[pos] != ']') {
    const std::size_t end = text::SkipValue(source, pos);
    spans.push_back(source.substr(pos, end - pos));
    pos = text::SkipSpace(source, end);
    if (pos < source.size() && source[pos] == ',') pos = text::SkipSpace(source, pos + 1);
  }
  return spans;
}

std::string ObjectReader::FieldPath(std::string_view key) const {
  // Path "a" with key "b" gives "a.b", and IndexPath("b", 0) then gives "a.b[0]".
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string ObjectReader::IndexPath(std::string_view key, std::size_t index) const {
  return FieldPath(key) + "[" + std::to_string(index) + "]";
}

Error ObjectReader::Mismatch(const OrderedJson& v, std::string_view source, const std::string& path,
                             std::string_view type) {
  std::string kind(KindOf(v));
  // Numbers name their value, preferring the text as written. A 1.5 read into an int64 field count
  // gives: json: cannot decode number 1.5 into field "count" of type int64.
  if (v.is_number()) kind += " " + (source.empty() ? Encode(v) : std::string(source));
  return Error("json: cannot decode " + kind + " into field " + Quote(path) + " of type " +
               std::string(type));
}

bool ObjectReader::Absorb(std::size_t i, const Status& status) {
  if (status) return true;
  // Errors are ranked by member index within this object, so a failure inside a nested member
  // counts at the parent member's position. For equal indices, the first error recorded stays.
  if (!first_error_ || i < first_error_->first) first_error_.emplace(i, status.error());
  return false;
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                             std::string* out) {
  if (!v.is_string()) return Mismatch(v, source, path, "string");
  *out = v.get<std::string>();
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                             bool* out) {
  if (!v.is_boolean()) return Mismatch(v, source, path, "bool");
  *out = v.get<bool>();
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                             std::int64_t* out) {
  // is_number_integer() also holds for unsigned values, so test those first.
  if (v.is_number_unsigned()) {
    // Values above the int64 maximum, such as 9223372036854775808, do not fit and fail here.
    if (v.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Mismatch(v, source, path, "int64");
    }
    *out = static_cast<std::int64_t>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    *out = v.get<std::int64_t>();
  } else {
    // Floats are refused, and nlohmann parses 2.0 or 1e3 as floats.
    return Mismatch(v, source, path, "int64");
  }
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                             int* out) {
  std::int64_t wide = 0;
  // Reuses the int64 check but replaces its error with one naming int. Out-of-range values such as
  // 3000000000 fail the same way, and *out is untouched because wide is local.
  if (!Convert(v, source, path, &wide) || wide < INT_MIN || wide > INT_MAX) {
    return Mismatch(v, source, path, "int");
  }
  *out = static_cast<int>(wide);
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                             double* out) {
  if (!v.is_number()) return Mismatch(v, source, path, "double");
  const double d = v.get<double>();
  if (!std::isfinite(d)) return Mismatch(v, source, path, "double");
  *out = d;
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string& path,
                             Time* out) {
  if (!v.is_string()) return Mismatch(v, source, path, "time");
  const std::string& text = v.get_ref<const std::string&>();
  // A time inside JSON must use "." before its fraction; bare RFC 3339 text
  // may also use ",".
  if (text.size() > 19 && text[19] == ',') {
    return Error("parsing time " + Quote(text) + ": cannot parse \",\" as \".\"");
  }
  auto parsed = ParseRFC3339(text);
  if (!parsed) return parsed.error();
  *out = std::move(*parsed);
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view source, const std::string&,
                             RawJson* out) {
  // With source text, the value's bytes are kept exactly, including spacing and how numbers are
  // spelled. Otherwise the tree is re-encoded.
  out->text = source.empty() ? Encode(v) : std::string(source);
  return OkStatus();
}

Status ObjectReader::Convert(const OrderedJson& v, std::string_view, const std::string&,
                             OrderedJson* out) {
  *out = v;
  return OkStatus();
}

template <class T>
ObjectReader& ObjectReader::NullableField(std::string_view key, T* out) {
  // Each matching member is stored in turn. Null members are skipped, so the field keeps whatever
  // value it had before.
  for (std::size_t i : Claim(key)) {
    if (!member(i).is_null()) Store(i, FieldPath(key), member(i), MemberSource(i), out);
  }
  return *this;
}

// Scalars: JSON null leaves them untouched.
ObjectReader& ObjectReader::Field(std::string_view key, std::string* out) {
  return NullableField(key, out);
}

ObjectReader& ObjectReader::Field(std::string_view key, bool* out) {
  return NullableField(key, out);
}

ObjectReader& ObjectReader::Field(std::string_view key, std::int64_t* out) {
  return NullableField(key, out);
}

ObjectReader& ObjectReader::Field(std::string_view key, int* out) {
  return NullableField(key, out);
}

ObjectReader& ObjectReader::Field(std::string_view key, double* out) {
  return NullableField(key, out);
}

ObjectReader& ObjectReader::Field(std::string_view key, Time* out) {
  return NullableField(key, out);
}

// Raw text and trees take null as a value like any other.
ObjectReader& ObjectReader::Field(std::string_view key, RawJson* out) {
  // Unlike scalars, null members are stored rather than skipped.
  for (std::size_t i : Claim(key)) Store(i, FieldPath(key), member(i), MemberSource(i), out);
  return *this;
}

ObjectReader& ObjectReader::Field(std::string_view key, OrderedJson* out) {
  for (std::size_t i : Claim(key)) Store(i, FieldPath(key), member(i), MemberSource(i), out);
  return *this;
}

Status ObjectReader::Finish() {
  // Unknown keys are checked only in strict mode and only for an object; a null value has no keys
  // to report.
  if (mode_ == DecodeMode::kStrict && value_.is_object()) {
    const auto& obj = value_.get_ref<const OrderedJson::object_t&>();
    for (std::size_t i = 0; i < claimed_.size(); ++i) {
      if (claimed_[i]) continue;
      // The first unclaimed member has the lowest index among unknown keys, but Absorb still keeps
      // an earlier type error if one exists.
      Absorb(i, Error("json: unknown field " +
                      Quote((obj.begin() + static_cast<std::ptrdiff_t>(i))->first)));
      break;  // later unknown keys cannot come first
    }
  }
  if (first_error_) return first_error_->second;
  return OkStatus();
}

Status DecodeValue(const OrderedJson& value, DecodeMode mode,
                   const std::function<void(ObjectReader&)>& decode) {
  // No source text is given, so RawJson fields are re-encoded from the tree and number mismatches
  // show the encoded value.
  ObjectReader reader(value, mode);
  decode(reader);
  return reader.Finish();
}

namespace {

Status DecodeParsed(const Result<Parsed>& parsed, DecodeMode mode,
                    const std::function<void(ObjectReader&)>& decode) {
  if (!parsed) return parsed.error();
  // The reader's source is a view into parsed->text, which stays alive until Finish returns.
  ObjectReader reader(parsed->value, mode, parsed->text);
  decode(reader);
  return reader.Finish();
}

}  // namespace

Status DecodeRequest(std::string_view body, const std::function<void(ObjectReader&)>& decode) {
  return DecodeParsed(Parse(body, /*first_value_only=*/true), DecodeMode::kLenient, decode);
}

Status DecodeStrict(std::string_view text, const std::function<void(ObjectReader&)>& decode) {
  return DecodeParsed(Parse(text, /*first_value_only=*/false), DecodeMode::kStrict, decode);
}

}  // namespace corvane::json
