#include "journal/files/records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace corvane::journal::files {
namespace {

TEST(RecordsTest, ExtractionRoundTrip) {
  Extraction extraction;
  extraction.Lang = "ru";
  extraction.Category = "lab_results";
  extraction.Parsed.text = R"({"test_name":"HbA1c", "value":5.40})";
  const std::string line = json::Encode(extraction.ToJson());
  EXPECT_EQ(
      line,
      R"({"lang":"ru","category":"lab_results","parsed":{"test_name":"HbA1c","value":5.40}})");

  Extraction decoded;
  ASSERT_TRUE(json::DecodeStrict(line, &decoded));
  EXPECT_EQ(decoded.Lang, "ru");
  EXPECT_EQ(decoded.Category, "lab_results");
  EXPECT_EQ(decoded.Parsed.text, R"({"test_name":"HbA1c","value":5.40})");
}

TEST(RecordsTest, JournalEntryLine) {
  JournalEntry entry;
  entry.EntryID = "0b6c1f0e-3f5a-4c1d-9a57-2f1e8d9c4b10";
  entry.SchemaVersion = "1.0";
  entry.Category = "medications";
  entry.Timestamp = Time::Date(2025, 3, 1, 9, 30, 15, 120'000'000, Zone::Fixed(3 * 3600));
  entry.RawText = "Took <aspirin>";
  entry.Lang = "en";
  entry.Parsed.text = R"({"name":"aspirin","dose":null,"taken":true,"notes":null})";
  entry.ParserVersion = "gpt-5.6-luna/1";
  entry.Source = "user_text";

  const std::string without_tags =
      R"({"entry_id":"0b6c1f0e-3f5a-4c1d-9a57-2f1e8d9c4b10","schema_version":"1.0",)"
      R"("category":"medications","timestamp":"2025-03-01T09:30:15.12+03:00",)"
      R"("raw_text":"Took \u003caspirin\u003e","lang":"en",)"
      R"("parsed":{"name":"aspirin","dose":null,"taken":true,"notes":null},)"
      R"("parser_version":"gpt-5.6-luna/1","source":"user_text"})";
  EXPECT_EQ(json::Encode(entry.ToJson()), without_tags);

  entry.Tags = {"morning", "routine"};
  const std::string line = json::Encode(entry.ToJson());
  EXPECT_NE(line.find(R"("parser_version":"gpt-5.6-luna/1","tags":["morning","routine"],)"
                      R"("source":"user_text"})"),
            std::string::npos)
      << line;

  JournalEntry decoded;
  ASSERT_TRUE(json::DecodeStrict(line, &decoded));
  EXPECT_EQ(decoded.EntryID, entry.EntryID);
  EXPECT_EQ(decoded.SchemaVersion, "1.0");
  EXPECT_EQ(decoded.Category, "medications");
  EXPECT_EQ(decoded.Timestamp, entry.Timestamp);
  EXPECT_EQ(decoded.Timestamp.Offset(), 3 * 3600);
  EXPECT_EQ(decoded.RawText, "Took <aspirin>");
  EXPECT_EQ(decoded.Lang, "en");
  EXPECT_EQ(decoded.Parsed, entry.Parsed);
  EXPECT_EQ(decoded.ParserVersion, entry.ParserVersion);
  EXPECT_EQ(decoded.Tags, entry.Tags);
  EXPECT_EQ(decoded.Source, "user_text");
  EXPECT_EQ(json::Encode(decoded.ToJson()), line);
}

}  // namespace
}  // namespace corvane::journal::files
