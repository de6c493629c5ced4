/*
 * Tests the day-file journal store. categoryDirectory maps a category name to its folder,
 * AppendEntry validates an entry and appends it as one JSON line to the file for its local day,
 * and ReadDay parses such a file back into entries. Small helpers build a complete valid food
 * entry (Lunch), a timestamp with a fixed offset (At) and the exact line AppendEntry is expected
 * to write (Line). Several tests write files by hand to cover line endings, malformed lines, the
 * per-line size limit and file-system failures, and compare error messages verbatim.
 */
#include "journal/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "journal/validate.h"
#include "support/temp_dir.h"

namespace corvane::journal {
namespace {

using ::corvane::testing::PermissionBits;
using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

// Payload with every food field present and the unknown ones set to null; dropping water_ml and
// notes makes it invalid in a test below.
constexpr char kLunch[] =
    R"({"meal_type":"lunch","items":[{"name":"soup","amount":null}],"water_ml":null,"notes":null})";

JournalEntry Lunch(std::string id, Time at) {
  JournalEntry entry;
  entry.EntryID = std::move(id);
  entry.SchemaVersion = "1.0";
  entry.Category = "food";
  entry.Timestamp = at;
  entry.RawText = "Soup for lunch";
  entry.Lang = "en";
  entry.Parsed.text = kLunch;
  entry.ParserVersion = "gpt-5.6-luna/1";
  entry.Source = "user_text";
  return entry;
}

// All dates fall in March 2025, and offset_hours becomes a fixed zone: At(1, 23, 30, 3) is 23:30
// at +03:00, which is 20:30 UTC the same day.
Time At(int day, int hour, int minute, int offset_hours) {
  return Time::Date(2025, 3, day, hour, minute, 0, 0, Zone::Fixed(offset_hours * 3600));
}

// The expected file content for one entry is its encoded JSON followed by a single line feed.
std::string Line(const JournalEntry& entry) { return json::Encode(entry.ToJson()) + "\n"; }

// Success gives an empty message, so a status can be compared directly to an expected string.
std::string Message(const Status& status) { return status ? "" : status.error().message(); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The category is trimmed of surrounding whitespace and then matched case-sensitively, so "Food"
// fails while " \tlab_results\n" resolves to the lab_results folder.
TEST(CategoryDirectoryTest, TrimsAndMatchesExactly) {
  struct Case {
    const char* category;
    const char* want_dir;  // relative to the folder; empty when refused
    const char* want_error;
  } cases[] = {
      {"food", "food", ""},
      {" \tlab_results\n", "lab_results", ""},
      {"Food", "", R"(unsupported journal category "Food")"},
      {"  pets ", "", R"(unsupported journal category "pets")"},
      {"none", "", R"(unsupported journal category "none")"},
      {"", "", R"(unsupported journal category "")"},
  };
  for (const Case& c : cases) {
    auto dir = categoryDirectory("/data/Journals", c.category);
    // A non-empty want_error selects the failure branch.
    if (*c.want_error) {
      ASSERT_FALSE(dir) << c.category;
      EXPECT_EQ(dir.error().message(), c.want_error);
    } else {
      ASSERT_TRUE(dir) << c.category << ": " << dir.error().message();
      EXPECT_EQ(*dir, std::string("/data/Journals/") + c.want_dir);
    }
  }
}

// The file is chosen by the day on the patient's own clock, never by UTC.
TEST(AppendEntryTest, DayFileFollowsTheTimestampsOwnZone) {
  struct Case {
    Time at;
    const char* file;
  } cases[] = {
      {At(1, 23, 30, 3), "2025-03-01.jsonl"},  // 20:30 UTC, same day
      {At(2, 1, 0, 3), "2025-03-02.jsonl"},    // still 1 March in UTC
      {At(1, 22, 0, -5), "2025-03-01.jsonl"},  // already 2 March in UTC
  };
  for (const Case& c : cases) {
    // Each case gets a fresh root, so its day file holds only its own entry.
    TempDir root;
    const JournalEntry entry = Lunch("e1", c.at);
    ASSERT_TRUE(AppendEntry(root.path(), entry)) << c.file;
    EXPECT_EQ(ReadTextFile(root.Sub(std::string("food/") + c.file)), Line(entry)) << c.file;

    std::vector<JournalEntry> read;
    // The first ten characters of the file name serve as the day argument, e.g. "2025-03-01".
    ASSERT_TRUE(ReadDay(root.path(), "food", std::string(c.file, 10), &read));
    ASSERT_EQ(read.size(), 1u);
    // Comparing the formatted timestamps checks that the offset, not just the instant, survives
    // the round trip.
    EXPECT_EQ(read[0].Timestamp.FormatRFC3339Nano(), c.at.FormatRFC3339Nano());
  }
}

TEST(AppendEntryTest, AppendsOneLinePerEntryWithPrivatePermissions) {
  TempDir root;
  const std::string journals = root.Sub("Journals");
  JournalEntry first = Lunch("e1", At(1, 12, 0, 3));
  JournalEntry second = Lunch("e2", At(1, 19, 45, 3));
  // Characters such as < and & must survive encoding and decoding unchanged.
  second.RawText = "Soup <again> & bread";
  second.Tags = {"dinner"};
  ASSERT_TRUE(AppendEntry(journals, first));
  ASSERT_TRUE(AppendEntry(journals, second));

  const std::string file = journals + "/food/2025-03-01.jsonl";
  EXPECT_EQ(ReadTextFile(file), Line(first) + Line(second));
  // The journal root and the category folder are created owner-only, and the day file is owner
  // read-write only.
  EXPECT_EQ(PermissionBits(journals), 0700u);
  EXPECT_EQ(PermissionBits(journals + "/food"), 0700u);
  EXPECT_EQ(PermissionBits(file), 0600u);

  std::vector<JournalEntry> read;
  // ReadDay trims the category the way categoryDirectory does, so " food " reads the same folder.
  ASSERT_TRUE(ReadDay(journals, " food ", "2025-03-01", &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].EntryID, "e1");
  EXPECT_EQ(read[1].EntryID, "e2");
  EXPECT_EQ(read[1].RawText, "Soup <again> & bread");
  EXPECT_EQ(read[1].Tags, std::vector<std::string>{"dinner"});
  EXPECT_EQ(read[1].Parsed.text, kLunch);
  // Re-encoding the entry that was read gives the identical line, so the round trip loses and
  // reorders nothing.
  EXPECT_EQ(Line(read[1]), Line(second));
}

// Each spoiled entry must fail with exactly ValidateEntry's message; the empty want for the
// payload case means only that comparison applies.
TEST(AppendEntryTest, InvalidEntryWritesNothing) {
  struct Case {
    const char* name;
    void (*spoil)(JournalEntry&);
    const char* want;
  } cases[] = {
      {"no id", [](JournalEntry& e) { e.EntryID = " "; }, "entry envelope is incomplete"},
      {"blank text", [](JournalEntry& e) { e.RawText = "\n"; }, "raw_text is required"},
      {"capital category", [](JournalEntry& e) { e.Category = "Food"; },
       R"(unsupported journal category "Food")"},
      {"payload missing a field",
       [](JournalEntry& e) { e.Parsed.text = R"({"meal_type":"lunch","items":[]})"; }, ""},
  };
  for (const Case& c : cases) {
    TempDir root;
    JournalEntry entry = Lunch("e1", At(1, 12, 0, 3));
    c.spoil(entry);
    const Status status = AppendEntry(root.Sub("Journals"), entry);
    ASSERT_FALSE(status) << c.name;
    // The validation error comes back unchanged.
    EXPECT_EQ(status.error().message(), Message(ValidateEntry(entry))) << c.name;
    if (*c.want) {
      EXPECT_EQ(status.error().message(), c.want) << c.name;
    }
    // The journal folder must not exist afterwards, which shows validation runs before any
    // directory is made.
    EXPECT_FALSE(Exists(root.Sub("Journals"))) << c.name;
  }
}

TEST(AppendEntryTest, FileSystemFailuresNameTheirStep) {
  TempDir root;
  const JournalEntry entry = Lunch("e1", At(1, 12, 0, 3));

  // A regular file where the category folder belongs makes the mkdir step fail.
  WriteTextFile(root.Sub("flat/food"), "not a folder");
  EXPECT_EQ(Message(AppendEntry(root.Sub("flat"), entry)),
            "create journal category: mkdir " + root.Sub("flat/food") + ": not a directory");

  ASSERT_EQ(::mkdir(root.Sub("dirs").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(root.Sub("dirs/food").c_str(), 0700), 0);
  // A directory at the day-file path lets the folder steps succeed and makes the open step fail
  // instead.
  ASSERT_EQ(::mkdir(root.Sub("dirs/food/2025-03-01.jsonl").c_str(), 0700), 0);
  EXPECT_EQ(Message(AppendEntry(root.Sub("dirs"), entry)),
            "open " + root.Sub("dirs/food/2025-03-01.jsonl") + ": is a directory");
}

TEST(ReadDayTest, ArgumentsAndMissingFiles) {
  TempDir root;
  // The vector starts with a stale entry to show that ReadDay clears its output even when there is
  // nothing to read.
  std::vector<JournalEntry> read = {Lunch("stale", At(1, 1, 0, 0))};
  // A missing category folder and a missing day file both count as an empty day, not an error.
  EXPECT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read));  // no folder yet
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(AppendEntry(root.path(), Lunch("e1", At(1, 12, 0, 3))));
  EXPECT_TRUE(ReadDay(root.path(), "food", "2025-03-02", &read));  // folder, no file
  EXPECT_TRUE(read.empty());

  // The day must be exactly four, two and two digits joined by hyphens, with no whitespace,
  // extension or path parts, so "../food/x" cannot leave the category folder.
  for (const char* day : {"2025-3-1", "2025-03-01 ", " 2025-03-01", "2025/03/01", "20250301",
                          "2025-03-1a", "", "2025-03-01.jsonl", "../food/x"}) {
    EXPECT_EQ(Message(ReadDay(root.path(), "food", day, &read)), "date must use YYYY-MM-DD") << day;
  }
  EXPECT_EQ(Message(ReadDay(root.path(), "Food", "2025-03-01", &read)),
            R"(unsupported journal category "Food")");
}

TEST(ReadDayTest, LineEndingsAndLastLineWithoutFeed) {
  TempDir root;
  const std::string a = json::Encode(Lunch("a", At(1, 8, 0, 1)).ToJson());
  const std::string b = json::Encode(Lunch("b", At(1, 9, 0, 1)).ToJson());
  // The file holds a, CRLF, then b with no final feed; both the CRLF ending and the unterminated
  // last line must parse.
  WriteTextFile(root.Sub("food/2025-03-01.jsonl"), a + "\r\n" + b);
  std::vector<JournalEntry> read;
  ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].EntryID, "a");
  EXPECT_EQ(read[1].EntryID, "b");
}

// A bad line anywhere fails the whole day with its 1-based number.
TEST(ReadDayTest, BadLinesAreNumbered) {
  const std::string good = Line(Lunch("e1", At(1, 12, 0, 3)));
  // Decode failures cover text that is not exactly one JSON object, including empty or
  // whitespace-only lines. A whitespace-only last line ending in CRLF counts as a line, unlike a
  // missing final feed. Validation failures are lines that decode but break the entry rules, such
  // as a receipt-shaped object or a payload with an unknown meal type.
  struct Case {
    const char* name;
    std::string content;
    std::string want_prefix;
  } cases[] = {
      {"third line not JSON", good + good + "{oops\n" + good, "decode journal line 3: "},
      {"empty line", good + "\n" + good, "decode journal line 2: unexpected end of JSON input"},
      {"blank last line", good + "  \r\n", "decode journal line 2: unexpected end of JSON input"},
      {"two values on a line", good + R"({} {})" + "\n", "decode journal line 2: "},
      {"wrong type", R"({"entry_id":7})", "decode journal line 1: "},
      {"receipt projection line",
       good + R"({"tx_id":"t1","category":"food","timestamp":"2025-03-01T12:00:00+03:00"})",
       "validate journal line 2: entry envelope is incomplete"},
      {"invalid payload",
       R"({"entry_id":"x","schema_version":"1.0","category":"food",)"
       R"("timestamp":"2025-03-01T12:00:00+03:00","raw_text":"t","lang":"en",)"
       R"("parsed":{"meal_type":"brunch"},"parser_version":"p","source":"voice"})",
       "validate journal line 1: "},
  };
  for (const Case& c : cases) {
    TempDir root;
    WriteTextFile(root.Sub("food/2025-03-01.jsonl"), c.content);
    std::vector<JournalEntry> read;
    const std::string message = Message(ReadDay(root.path(), "food", "2025-03-01", &read));
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind(c.want_prefix, 0), 0u) << c.name << ": " << message;
    // Requires text after the prefix, such as the decoder's detail for "{oops".
    EXPECT_GT(message.size(), std::string("decode journal line 1: ").size()) << c.name;
    // Any failure here leaves read empty, unlike the size-limit case below, which keeps the lines
    // before the long one.
    EXPECT_TRUE(read.empty()) << c.name;
  }
}

// A line with its line feed may take up to kMaxDayLineBytes; a longer one is a
// read error that keeps the entries before it.
TEST(ReadDayTest, LineLengthLimit) {
  const JournalEntry small = Lunch("e1", At(1, 12, 0, 3));
  // Builds an entry whose encoded JSON is exactly line_size bytes by padding RawText with 'x' up
  // to the gap from the unpadded size; line_size must be at least that base size.
  auto padded = [&](std::size_t line_size) {
    JournalEntry entry = Lunch("big", At(1, 13, 0, 3));
    const std::size_t base = json::Encode(entry.ToJson()).size();
    entry.RawText += std::string(line_size - base, 'x');
    const std::string text = json::Encode(entry.ToJson());
    EXPECT_EQ(text.size(), line_size);
    return text;
  };

  TempDir root;
  const std::string file = root.Sub("food/2025-03-01.jsonl");
  std::vector<JournalEntry> read;

  // The padded line plus its feed is exactly kMaxDayLineBytes, the largest line allowed.
  WriteTextFile(file, Line(small) + padded(kMaxDayLineBytes - 1) + "\n" + Line(small));
  ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(Line(read[1]).size(), kMaxDayLineBytes);  // read back whole

  WriteTextFile(file, Line(small) + padded(kMaxDayLineBytes) + "\n" + Line(small));
  const Status status = ReadDay(root.path(), "food", "2025-03-01", &read);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(ErrorKind::kTooLarge)) << status.error().message();
  EXPECT_NE(status.error().message().find("journal line 2"), std::string::npos);
  // read held three entries from the previous call and now holds only e1, the entry before the
  // long line.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].EntryID, "e1");
}

}  // namespace
}  // namespace corvane::journal
