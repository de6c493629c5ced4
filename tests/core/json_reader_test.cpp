/*
 * Exercises the JSON layer end to end. ParseFirstValue and ParseDocument turn text into values,
 * and DecodeRequest, DecodeStrict and DecodeValue bind those values onto records through each
 * record's Decode(ObjectReader&) method. Dose and Entry are fixtures whose Decode chains Field,
 * Object and ObjectList calls, so one body can reach scalars, optionals, lists, raw text and
 * nested records. Lenient decoding skips unknown keys, matches keys without regard to case and
 * ignores trailing text. Strict decoding rejects unknown keys at any depth and anything after the
 * document. Error cases compare full messages, which name the field path and the target type.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include "core/json_encode.h"

namespace corvane::json {
namespace {

// The smallest nested record: its Decode binds two keys, and Entry reuses it both as a single
// object field and as list elements.
struct Dose {
  std::string unit;
  double amount = 0;

  void Decode(ObjectReader& r) { r.Field("unit", &unit).Field("amount", &amount); }
};

struct Entry {
  // The non-empty default lets tests see whether a decode wrote to the field at all.
  std::string name = "unchanged";
  bool active = false;
  std::int64_t count = 0;
  int small = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  // Holds the value's source text rather than a parsed value; see RawFieldsKeepTheirText.
  RawJson payload;
  Dose dose;
  std::vector<Dose> doses;
  std::optional<Dose> extra;

  // Each binding kind appears once. The binding order here differs from key order in some test
  // bodies, and errors still follow document order (for example "count" before "name" in
  // TypeMismatchesFail).
  void Decode(ObjectReader& r) {
    r.Field("name", &name)
        .Field("active", &active)
        .Field("count", &count)
        .Field("small", &small)
        .Field("note", &note)
        .Field("tags", &tags)
        .Field("payload", &payload)
        .Object("dose", &dose)
        .ObjectList("doses", &doses)
        .Object("extra", &extra);
  }
};

// Flattens a Status to "ok" or its message, so success and failure rows can be compared with a
// single EXPECT_EQ.
std::string ErrorOf(const Status& status) { return status ? "ok" : status.error().message(); }

TEST(ParseTest, FirstValueOnly) {
  struct Case {
    std::string body;
    std::string want;  // encoded value, or "error: <message start>"
  };
  const Case cases[] = {
      {R"({"b":1,"a":2} garbage)", R"({"b":1,"a":2})"},
      {R"(  {"a":"}"}{"second":1})", R"({"a":"}"})"},
      {"[1,[2]]]", "[1,[2]]"},
      {"null x", "null"},
      {"\"s\"\n", "\"s\""},
      {"", "error: EOF"},
      {" \n\t", "error: EOF"},
      {"nullx", "error: invalid character 'x' after top-level value"},
      {"\"s\"x", "error: invalid character 'x' after top-level value"},
      {"12a", "error: invalid character 'a' after top-level value"},
      {"nul", "error: parse error"},
      {R"({"a":1)", "error: parse error"},
      {R"({"a":})", "error: parse error"},
      {"1e400", "error: number overflow"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseFirstValue(c.body);
    // rfind(prefix, 0) == 0 is a starts-with test, and substr(7) drops the "error: " marker so
    // only the start of the real message is compared.
    if (c.want.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(parsed) << c.body;
      EXPECT_EQ(parsed.error().message().rfind(c.want.substr(7), 0), 0u)
          << c.body << " -> " << parsed.error().message();
    } else {
      ASSERT_TRUE(parsed) << c.body << ": " << parsed.error().message();
      EXPECT_EQ(Encode(*parsed), c.want) << c.body;
    }
  }
}

// ParseDocument must consume all input apart from white space. Blank input gives "unexpected end
// of JSON input" here, where ParseFirstValue reports a message starting with "EOF".
TEST(ParseTest, WholeDocument) {
  EXPECT_TRUE(ParseDocument(" {\"a\":1}\n"));
  EXPECT_FALSE(ParseDocument(R"({"a":1} x)"));
  auto empty = ParseDocument("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "unexpected end of JSON input");
}

TEST(ParseTest, NestingIsLimitedAtEveryEntryPoint) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) +
           std::string(static_cast<size_t>(depth), close);
  };
  // Exactly kMaxNestingDepth levels are accepted and one more is refused, so the limit is
  // inclusive.
  const std::string deepest = nested(kMaxNestingDepth, '[', ']');
  const std::string too_deep = nested(kMaxNestingDepth + 1, '[', ']');
  // A very deep value placed before a valid later key shows that the depth error is returned even
  // though well-formed text follows.
  const std::string far_too_deep = "{\"a\":" + nested(100000, '[', ']') + ",\"b\":true}";
  // Objects count as arrays do: 65 levels of {"k": ...}.
  std::string objects;
  // The loop runs kMaxNestingDepth + 1 times, one object level past the limit, and is closed by
  // the same number of braces.
  for (int i = 0; i <= kMaxNestingDepth; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kMaxNestingDepth + 1, '}');
  const std::string refused = "json: nesting deeper than 64 levels";

  EXPECT_TRUE(ParseDocument(deepest));
  EXPECT_TRUE(ParseFirstValue(deepest));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(ParseDocument("[\"" + too_deep + "\\\"" + too_deep + "\"]"));
  // Only the first value of a body counts: what follows is never read.
  EXPECT_TRUE(ParseFirstValue("{} " + too_deep));

  // Every entry point must refuse each over-deep text with the same message, including FromRaw and
  // both decoders given an empty callback.
  for (const std::string& text : {too_deep, far_too_deep, objects}) {
    auto document = ParseDocument(text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message(), refused);
    auto first = ParseFirstValue(text);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), refused);
    auto raw = FromRaw(RawJson{text});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), refused);
    EXPECT_EQ(ErrorOf(DecodeStrict(text, [](ObjectReader&) {})), refused);
    EXPECT_EQ(ErrorOf(DecodeRequest(text, [](ObjectReader&) {})), refused);
  }
}

// An invalid byte inside a string is not a parse error; the parsed value holds the replacement
// character in its place.
TEST(ParseTest, InvalidUtf8ReadsAsReplacementCharacter) {
  auto parsed = ParseDocument("{\"a\":\"x\xFFy\"}");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)["a"], "x\xEF\xBF\xBDy");
}

// One body covers the lenient rules: case-insensitive keys where the last match wins, unknown keys
// skipped however deep, null handled per field kind, and text after the first value ignored.
TEST(DecodeRequestTest, LenientBinding) {
  Entry e;
  // Preset values show which fields a null or missing key leaves as they were.
  e.count = 7;
  e.tags = {"old"};
  const Status status = DecodeRequest(
      R"({"NAME":"first","Name":"second","unknown":{"deep":[1]},"Active":true,"note":null,
          "tags":["a","b"],"count":null,"dose":{"unit":"mg","AMOUNT":2.5,"other":1},
          "doses":[{"unit":"ml"},null,{"amount":3}]} trailing)",
      &e);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(e.name, "second");  // the last matching key wins
  EXPECT_TRUE(e.active);
  EXPECT_EQ(e.count, 7);  // null leaves a scalar untouched
  EXPECT_FALSE(e.note.has_value());
  EXPECT_EQ(e.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(e.dose.unit, "mg");
  EXPECT_EQ(e.dose.amount, 2.5);
  // The null list element still produces a default-constructed element rather than being dropped,
  // so the list keeps three entries.
  ASSERT_EQ(e.doses.size(), 3u);
  EXPECT_EQ(e.doses[0].unit, "ml");
  EXPECT_EQ(e.doses[1].unit, "");
  EXPECT_EQ(e.doses[2].amount, 3);
  // extra is absent from the body, so it keeps its empty default.
  EXPECT_FALSE(e.extra.has_value());
}

TEST(DecodeRequestTest, MissingKeysAndTopLevelNullLeaveFieldsAlone) {
  Entry e;
  // A top-level null is accepted like an empty object and binds nothing.
  EXPECT_TRUE(DecodeRequest("{}", &e));
  EXPECT_TRUE(DecodeRequest("null", &e));
  EXPECT_EQ(e.name, "unchanged");
}

// Lists and optionals are reset by an explicit null, while scalars are left alone.
TEST(DecodeRequestTest, NullClearsListsAndOptionals) {
  Entry e;
  e.tags = {"x"};
  e.doses = {Dose{"mg", 1}};
  e.note = "n";
  e.extra = Dose{"g", 2};
  ASSERT_TRUE(DecodeRequest(R"({"tags":null,"doses":null,"note":null,"extra":null})", &e));
  EXPECT_TRUE(e.tags.empty());
  EXPECT_TRUE(e.doses.empty());
  EXPECT_FALSE(e.note.has_value());
  EXPECT_FALSE(e.extra.has_value());

  // An empty string counts as a present value, so the optional holds "" rather than nothing.
  ASSERT_TRUE(DecodeRequest(R"({"extra":{"unit":"g"},"note":""})", &e));
  ASSERT_TRUE(e.extra.has_value());
  EXPECT_EQ(e.extra->unit, "g");
  EXPECT_EQ(e.note, "");
}

// Each message names the JSON kind, the number as written, the dotted or indexed field path and
// the target type.
TEST(DecodeRequestTest, TypeMismatchesFail) {
  struct Case {
    std::string body;
    std::string want;
  };
  // 1.0 and 1e2 are refused for int64 even though their values are whole, so integer fields accept
  // only integer spelling. 9223372036854775808 and 2147483648 are each one past the maximum of
  // their type. The last row shows that a case variant is type-checked even when a later exact key
  // would win.
  const Case cases[] = {
      {R"({"name":5})", R"(json: cannot decode number 5 into field "name" of type string)"},
      {R"({"active":"yes"})", R"(json: cannot decode string into field "active" of type bool)"},
      {R"({"count":1.5})", R"(json: cannot decode number 1.5 into field "count" of type int64)"},
      {R"({"count":1.0})", R"(json: cannot decode number 1.0 into field "count" of type int64)"},
      {R"({"count":1e2})", R"(json: cannot decode number 1e2 into field "count" of type int64)"},
      {R"({"count":9223372036854775808})",
       R"(json: cannot decode number 9223372036854775808 into field "count" of type int64)"},
      {R"({"small":2147483648})",
       R"(json: cannot decode number 2147483648 into field "small" of type int)"},
      {R"({"tags":"a"})", R"(json: cannot decode string into field "tags" of type list)"},
      {R"({"tags":["a",1]})",
       R"(json: cannot decode number 1 into field "tags[1]" of type string)"},
      {R"({"dose":[]})", R"(json: cannot decode array into field "dose" of type object)"},
      {R"({"dose":{"amount":"1"}})",
       R"(json: cannot decode string into field "dose.amount" of type double)"},
      {R"({"doses":[{},{"unit":false}]})",
       R"(json: cannot decode bool into field "doses[1].unit" of type string)"},
      {R"({"doses":[1]})", R"(json: cannot decode number 1 into field "doses[0]" of type object)"},
      {"[]", "json: cannot decode array into object"},
      {"\"text\"", "json: cannot decode string into object"},
      // The earliest problem in the document is the one reported.
      {R"({"count":"x","name":1})",
       R"(json: cannot decode string into field "count" of type int64)"},
      {R"({"Name":1,"name":"ok"})",
       R"(json: cannot decode number 1 into field "name" of type string)"},
  };
  // A fresh Entry per row keeps one row's partial decode from affecting the next.
  for (const Case& c : cases) {
    Entry e;
    EXPECT_EQ(ErrorOf(DecodeRequest(c.body, &e)), c.want) << c.body;
  }
}

// The most negative values fit exactly. A number too large for any integer still decodes into a
// double, rounded to the nearest representable value.
TEST(DecodeRequestTest, NumbersThatFit) {
  Entry e;
  ASSERT_TRUE(DecodeRequest(
      R"({"count":-9223372036854775808,"small":-2147483648,"dose":{"amount":123456789012345678901234}})",
      &e));
  EXPECT_EQ(e.count, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(e.small, std::numeric_limits<int>::min());
  EXPECT_DOUBLE_EQ(e.dose.amount, 1.2345678901234568e23);
}

// Raw fields keep the value's exact source text, including inner spacing, escapes and number
// spelling, but not the white space around it.
TEST(DecodeRequestTest, RawFieldsKeepTheirText) {
  Entry e;
  ASSERT_TRUE(DecodeRequest(R"({"payload": {"z": 1.50, "a": "\u00e9"} , "name":"n"})", &e));
  EXPECT_EQ(e.payload.text, R"({"z": 1.50, "a": "\u00e9"})");

  // For a raw field, null is stored as the text "null" rather than treated as absent.
  ASSERT_TRUE(DecodeRequest(R"({"payload":null})", &e));
  EXPECT_EQ(e.payload.text, "null");

  // A key written twice keeps its last value and text.
  ASSERT_TRUE(DecodeRequest(R"({"payload":[1],"payload":[2.0]})", &e));
  EXPECT_EQ(e.payload.text, "[2.0]");

  // Raw text inside nested records and lists is found as well.
  struct Holder {
    std::vector<RawJson> items;
    std::vector<Entry> entries;
    void Decode(ObjectReader& r) { r.Field("items", &items).ObjectList("entries", &entries); }
  } holder;
  ASSERT_TRUE(DecodeRequest(
      R"({"entries":[{"payload":1.0},{"payload":{"b":[ ],"a":1E3}}],"items":[ 1.0 ,"x"]})",
      &holder));
  ASSERT_EQ(holder.entries.size(), 2u);
  EXPECT_EQ(holder.entries[0].payload.text, "1.0");
  EXPECT_EQ(holder.entries[1].payload.text, R"({"b":[ ],"a":1E3})");
  EXPECT_EQ(holder.items, (std::vector<RawJson>{{"1.0"}, {"\"x\""}}));
}

TEST(DecodeRequestTest, RawFieldsWithoutSourceAreReEncoded) {
  auto value = ParseDocument(R"({"payload":{"z":1.50,"a":"<"}})");
  ASSERT_TRUE(value);
  Entry e;
  ASSERT_TRUE(DecodeValue(*value, DecodeMode::kLenient, &e));
  EXPECT_EQ(e.payload.text, R"({"z":1.5,"a":"\u003c"})");
}

TEST(DecodeRequestTest, KeysFoldUnderSimpleCaseFolding) {
  struct Rec {
    std::string kind, size;
    void Decode(ObjectReader& r) { r.Field("kind", &kind).Field("size", &size); }
  } rec;
  // KELVIN SIGN folds to "k", LONG S to "s".
  ASSERT_TRUE(DecodeRequest("{\"\xE2\x84\xAAIND\":\"a\",\"\xC5\xBFize\":\"b\"}", &rec));
  EXPECT_EQ(rec.kind, "a");
  EXPECT_EQ(rec.size, "b");
}

// Time fields take RFC 3339 strings and keep the written offset. Null leaves a plain Time
// unchanged and clears an optional one. Parse failures surface the time parser's message instead
// of a json: message.
TEST(DecodeRequestTest, TimesAreRfc3339Strings) {
  struct Rec {
    Time at;
    std::optional<Time> until;
    void Decode(ObjectReader& r) { r.Field("at", &at).Field("until", &until); }
  };
  Rec rec;
  ASSERT_TRUE(DecodeRequest(R"({"at":"2024-06-01T03:00:00.5+05:30","until":null})", &rec));
  EXPECT_EQ(rec.at.FormatRFC3339Nano(), "2024-06-01T03:00:00.5+05:30");
  EXPECT_FALSE(rec.until.has_value());
  // at keeps its earlier value because null does not write to a non-optional field.
  ASSERT_TRUE(DecodeRequest(R"({"at":null,"until":"2024-01-01T00:00:00Z"})", &rec));
  EXPECT_EQ(rec.at.FormatRFC3339Nano(), "2024-06-01T03:00:00.5+05:30");
  ASSERT_TRUE(rec.until.has_value());
  EXPECT_EQ(rec.until->FormatRFC3339(), "2024-01-01T00:00:00Z");

  const std::pair<std::string, std::string> failures[] = {
      {R"({"at":1717191000})",
       R"(json: cannot decode number 1717191000 into field "at" of type time)"},
      {R"({"at":"2024-02-30T00:00:00Z"})",
       R"(parsing time "2024-02-30T00:00:00Z": day out of range)"},
      {R"({"at":"2024-01-01T00:00:00,5Z"})",
       R"(parsing time "2024-01-01T00:00:00,5Z": cannot parse "," as ".")"},
  };
  for (const auto& [body, want] : failures) {
    EXPECT_EQ(ErrorOf(DecodeRequest(body, &rec)), want) << body;
  }
}

// Strict mode checks every record level and still matches keys case-insensitively. The unknown key
// is quoted in the message with its escapes.
TEST(DecodeStrictTest, UnknownKeysFailAtAnyDepth) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"name":"x","Count":2,"DOSE":{"Unit":"mg"}})", "ok"},
      {R"({"name":"x","bogus":1})", R"(json: unknown field "bogus")"},
      {R"({"dose":{"unit":"mg","extra_key":1}})", R"(json: unknown field "extra_key")"},
      {R"({"doses":[{"unit":"mg"},{"zz":1}]})", R"(json: unknown field "zz")"},
      {R"({"extra":{"q\"uote":1}})", R"(json: unknown field "q\"uote")"},
      // Earliest in document order, whichever kind of problem it is.
      {R"({"bogus":1,"name":2})", R"(json: unknown field "bogus")"},
      {R"({"name":2,"bogus":1})",
       R"(json: cannot decode number 2 into field "name" of type string)"},
      {R"({"name":"x"} {"more":1})", "parse error"},
  };
  for (const Case& c : cases) {
    Entry e;
    const std::string got = ErrorOf(DecodeStrict(c.text, &e));
    // Only a prefix is compared, so "parse error" matches whatever detail follows it.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.text;
  }
}

// OrderedJson and RawJson fields accept any value, so strict mode does not check the keys inside
// them against a record.
TEST(DecodeStrictTest, AnyValueFieldsAcceptAnything) {
  struct Rec {
    OrderedJson any;
    RawJson raw;
    void Decode(ObjectReader& r) { r.Field("any", &any).Field("raw", &raw); }
  } rec;
  ASSERT_TRUE(DecodeStrict(R"({"any":{"free":1,"keys":[]},"raw":{"also":true}})", &rec));
  EXPECT_EQ(Encode(rec.any), R"({"free":1,"keys":[]})");
  EXPECT_EQ(rec.raw.text, R"({"also":true})");
}

// Drives ObjectReader directly. Object hands a nested reader to a lambda, and this ObjectList
// overload passes each element's reader together with the new slot to fill. Finish reports the
// outcome once all bindings have run.
TEST(ObjectReaderTest, CallbackRecords) {
  auto value = ParseDocument(R"({"outer":{"inner":[{"v":"a"},{"v":"b"}]}})");
  ASSERT_TRUE(value);
  std::vector<std::string> seen;
  ObjectReader reader(*value, DecodeMode::kStrict);
  reader.Object("outer", [&](ObjectReader& outer) {
    std::vector<int> slots;
    outer.ObjectList("inner", &slots, [&](ObjectReader& inner, int& slot) {
      std::string v;
      inner.Field("v", &v);
      seen.push_back(v);
      // Each slot stores how many elements had been seen, so the slots read 1 then 2 in visit
      // order.
      slot = static_cast<int>(seen.size());
    });
    EXPECT_EQ(slots, (std::vector<int>{1, 2}));
  });
  EXPECT_TRUE(reader.Finish());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace corvane::json
