/*
 * Tests JSON encoding for two document types, a sorted map and an insertion-ordered record: string
 * escaping including invalid UTF-8, number forms, key order, indentation and binary values. Raw
 * JSON text embedded in a document keeps its key order, number forms and string escapes, loses its
 * whitespace and has < escaped like any other string; empty or invalid text embeds as null.
 * SetUnlessEmpty is checked to leave out each kind of empty value and keep a present zero.
 */
#include "core/json_encode.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json_reader.h"

namespace corvane::json {
namespace {

TEST(EncodeTest, StringEscaping) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      // Invalid UTF-8: each bad byte becomes one \ufffd.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong "/"
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD stays as is
      // Two-byte letters pass whole; a lead byte without its continuation
      // does not.
      {"\xD0\x9F\xD1\x80\xC2\x80\xDF\xBF", "\"\xD0\x9F\xD1\x80\xC2\x80\xDF\xBF\""},
      {"\xD0", R"("\ufffd")"},
      {"\xD0"
       "A\xD0\xC0",
       R"("\ufffdA\ufffd\ufffd")"},
  };
  // "\xE2\x82" is a cut-short three-byte sequence, so each of its two bytes becomes one
  // replacement; in "\xD0A\xD0\xC0" each \xD0 lacks its continuation and \xC0 never starts a valid
  // sequence, giving three replacements around the A.
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(OrderedJson(c.input)), c.want) << c.input;
  }
}

// Plain text is scanned a word at a time: a byte to escape is found at
// every place in and across those words, beside ASCII and two-byte letters.
TEST(EncodeTest, EscapesAtEveryPlaceOfLongText) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},      {"<", "\\u003c"},
      {">", "\\u003e"},    {"&", "\\u0026"},    {"\n", "\\n"},
      {"\x1f", "\\u001f"}, {"\xFF", "\\ufffd"}, {"\xE2\x80\xA8", "\\u2028"},
      {"\x7f", "\x7f"},    {" ", " "},          {"\xD0\x96", "\xD0\x96"}};
  // The ASCII filler is 24 bytes, the other four two-byte letters in 8 bytes; each special is put
  // before, inside and after the filler.
  for (const std::string filler :
       {"abcdefghijklmnopqrstuvwx", "\xD0\x96\xD0\x96\xD0\x96\xD0\x96"}) {
    for (const auto& [raw, escaped] : specials) {
      // At every character boundary of the filler.
      const std::size_t step = static_cast<unsigned char>(filler[0]) < 0x80 ? 1 : 2;
      for (std::size_t at = 0; at <= filler.size(); at += step) {
        const std::string input = filler.substr(0, at) + raw + filler.substr(at);
        const std::string want = "\"" + filler.substr(0, at) + escaped + filler.substr(at) + "\"";
        EXPECT_EQ(Encode(OrderedJson(input)), want) << "at " << at;
      }
    }
  }
}

TEST(EncodeTest, Numbers) {
  struct Case {
    OrderedJson value;
    std::string want;
  };
  // Whole doubles print without ".0" and -0.0 keeps its sign; plain notation runs up to 1e20 and
  // down to 0.000001, beyond which an exponent with a sign and no leading zeros is used; NaN and
  // infinity print as null.
  const Case cases[] = {
      {0, "0"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.0, "1"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.value), c.want);
  }
}

TEST(EncodeTest, KeyOrderFollowsTheDocumentType) {
  Json map;
  map["status"] = "ok";
  map["file"] = "a<b>.md";
  map["Zeta"] = 1;
  // Json sorts keys by bytes, so the upper-case "Zeta" comes before "file"; OrderedJson keeps
  // insertion order.
  EXPECT_EQ(Encode(map), R"({"Zeta":1,"file":"a\u003cb\u003e.md","status":"ok"})");

  OrderedJson record;
  record["status"] = "ok";
  record["file"] = "x";
  record["list"] = OrderedJson::array({1, true, nullptr, "s"});
  record["empty"] = OrderedJson::object();
  EXPECT_EQ(Encode(record), R"({"status":"ok","file":"x","list":[1,true,null,"s"],"empty":{}})");
  // EncodeReply is the compact encoding plus one newline, for both types.
  EXPECT_EQ(EncodeReply(record), Encode(record) + "\n");
  EXPECT_EQ(EncodeReply(map), Encode(map) + "\n");
}

TEST(EncodeTest, KeysAreEscapedToo) {
  OrderedJson record;
  record["<k>"] = 1;
  EXPECT_EQ(Encode(record), R"({"\u003ck\u003e":1})");
}

TEST(EncodeTest, IndentedOutput) {
  OrderedJson marker;
  marker["schema_version"] = 1;
  marker["product_id"] = "a&b";
  marker["nested"] = {
      {"list", {1, 2}}, {"none", OrderedJson::array()}, {"obj", OrderedJson::object()}};
  marker["text"] = "commas, {braces} [and] \"colons\": inside";
  // Empty containers stay on one line as [] and {}, and each colon is followed by one space;
  // punctuation inside strings does not affect the layout.
  EXPECT_EQ(EncodeIndented(marker, 2),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"product_id\": \"a\\u0026b\",\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"none\": [],\n"
            "    \"obj\": {}\n"
            "  },\n"
            "  \"text\": \"commas, {braces} [and] \\\"colons\\\": inside\"\n"
            "}");
  EXPECT_EQ(EncodeIndented(OrderedJson::object(), 2), "{}");
  // A top-level scalar is written as is, with no indentation.
  EXPECT_EQ(EncodeIndented(OrderedJson("x"), 4), "\"x\"");
}

TEST(EncodeTest, BinaryValuesAreBase64) {
  // Binary values encode as a base64 string: bytes FF 00 41 give "/wBB".
  EXPECT_EQ(Encode(OrderedJson::binary({0xFF, 0x00, 0x41})), R"("/wBB")");
}

TEST(RawJsonTest, EmbeddedBytesKeepOrderAndNumberForms) {
  const RawJson raw{R"( { "z" : 1.50, "a" : [ 1e2 , "x < y" ], "m": "\u00e9\n" } )"};
  OrderedJson record;
  record["id"] = "r1";
  Set(record, "payload", raw);
  record["after"] = true;
  EXPECT_EQ(
      Encode(record),
      R"({"id":"r1","payload":{"z":1.50,"a":[1e2,"x \u003c y"],"m":"\u00e9\n"},"after":true})");

  Json map;
  Set(map, "raw", RawJson{"[3, 2,1]"});
  // Inside a sorted Json map the raw value is still embedded as given.
  EXPECT_EQ(Encode(map), R"({"raw":[3,2,1]})");

  // The raw bytes are indented along with the rest.
  OrderedJson wrapper;
  Set(wrapper, "p", RawJson{R"({"b":1,"a":[]})"});
  EXPECT_EQ(EncodeIndented(wrapper, 2), "{\n  \"p\": {\n    \"b\": 1,\n    \"a\": []\n  }\n}");
}

TEST(RawJsonTest, EmptyOrInvalidTextEmbedsAsNull) {
  // Empty text and text that does not parse both embed as null; trailing blanks after a valid
  // value are accepted.
  EXPECT_EQ(Encode(EmbedRaw(RawJson{})), "null");
  EXPECT_EQ(Encode(EmbedRaw(RawJson{"{oops"})), "null");
  EXPECT_EQ(Encode(EmbedRaw(RawJson{"\"a\"  "})), "\"a\"");
}

TEST(RawJsonTest, FromRawKeepsKeyOrder) {
  auto parsed = FromRaw(RawJson{R"({"z":1,"a":{"y":2,"b":3}})"});
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(Encode(*parsed), R"({"z":1,"a":{"y":2,"b":3}})");
  // An incomplete object fails to parse; ToRaw gives compact text in the parsed key order.
  EXPECT_FALSE(FromRaw(RawJson{"{"}));
  EXPECT_EQ(ToRaw(*parsed).text, R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(RawJsonTest, IsEmpty) {
  // Empty text and a lone null, even with blanks around it, count as empty; "0" and "{}" do not.
  EXPECT_TRUE(RawJson{}.IsEmpty());
  EXPECT_TRUE(RawJson{" null\n"}.IsEmpty());
  EXPECT_FALSE(RawJson{"{}"}.IsEmpty());
  EXPECT_FALSE(RawJson{"0"}.IsEmpty());
}

TEST(SetUnlessEmptyTest, OmitsEmptyValues) {
  OrderedJson obj = OrderedJson::object();
  // Every empty form is left out: empty strings, false, zero, an empty vector, empty or null raw
  // JSON, an absent optional, a null value and an empty array.
  SetUnlessEmpty(obj, "s", std::string());
  SetUnlessEmpty(obj, "c", "");
  SetUnlessEmpty(obj, "b", false);
  SetUnlessEmpty(obj, "i", 0);
  SetUnlessEmpty(obj, "d", 0.0);
  SetUnlessEmpty(obj, "l", std::vector<std::string>{});
  SetUnlessEmpty(obj, "r", RawJson{});
  SetUnlessEmpty(obj, "rn", RawJson{"null"});
  SetUnlessEmpty(obj, "o", std::optional<int>());
  SetUnlessEmpty(obj, "j", OrderedJson());
  SetUnlessEmpty(obj, "ja", OrderedJson::array());
  EXPECT_EQ(Encode(obj), "{}");

  // Each key is set again with a non-empty value; output order follows these calls, and "rn" and
  // "ja", not set again, stay out.
  SetUnlessEmpty(obj, "s", std::string("x"));
  SetUnlessEmpty(obj, "c", "y");
  SetUnlessEmpty(obj, "b", true);
  SetUnlessEmpty(obj, "i", std::int64_t{-3});
  SetUnlessEmpty(obj, "d", 0.5);
  SetUnlessEmpty(obj, "l", std::vector<std::string>{"a"});
  SetUnlessEmpty(obj, "r", RawJson{R"({"k":2,"a":1})"});
  SetUnlessEmpty(obj, "o", std::optional<int>(0));  // present zero stays
  SetUnlessEmpty(obj, "j", OrderedJson{{"n", 1}});
  EXPECT_EQ(
      Encode(obj),
      R"({"s":"x","c":"y","b":true,"i":-3,"d":0.5,"l":["a"],"r":{"k":2,"a":1},"o":0,"j":{"n":1}})");
}

}  // namespace
}  // namespace corvane::json
