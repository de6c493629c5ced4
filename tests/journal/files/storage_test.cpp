#include "journal/files/storage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "journal/intake/validate.h"
#include "support/temp_dir.h"

namespace corvane::journal::files {
namespace {

using ::corvane::testing::PermissionBits;
using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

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

Time At(int day, int hour, int minute, int offset_hours) {
  return Time::Date(2025, 3, day, hour, minute, 0, 0, Zone::Fixed(offset_hours * 3600));
}

std::string Line(const JournalEntry& entry) { return json::Encode(entry.ToJson()) + "\n"; }

std::string Message(const Status& status) { return status ? "" : status.error().message(); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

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
    TempDir root;
    const JournalEntry entry = Lunch("e1", c.at);
    ASSERT_TRUE(AppendEntry(root.path(), entry)) << c.file;
    EXPECT_EQ(ReadTextFile(root.Sub(std::string("food/") + c.file)), Line(entry)) << c.file;

    std::vector<JournalEntry> read;
    std::vector<SkippedLine> skipped;
    ASSERT_TRUE(ReadDay(root.path(), "food", std::string(c.file, 10), &read, &skipped));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Timestamp.FormatRFC3339Nano(), c.at.FormatRFC3339Nano());
  }
}

TEST(AppendEntryTest, AppendsOneLinePerEntryWithPrivatePermissions) {
  TempDir root;
  const std::string journals = root.Sub("Journals");
  JournalEntry first = Lunch("e1", At(1, 12, 0, 3));
  JournalEntry second = Lunch("e2", At(1, 19, 45, 3));
  second.RawText = "Soup <again> & bread";
  second.Tags = {"dinner"};
  ASSERT_TRUE(AppendEntry(journals, first));
  ASSERT_TRUE(AppendEntry(journals, second));

  const std::string file = journals + "/food/2025-03-01.jsonl";
  EXPECT_EQ(ReadTextFile(file), Line(first) + Line(second));
  EXPECT_EQ(PermissionBits(journals), 0700u);
  EXPECT_EQ(PermissionBits(journals + "/food"), 0700u);
  EXPECT_EQ(PermissionBits(file), 0600u);

  std::vector<JournalEntry> read;
  std::vector<SkippedLine> skipped;
  ASSERT_TRUE(ReadDay(journals, " food ", "2025-03-01", &read, &skipped));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].EntryID, "e1");
  EXPECT_EQ(read[1].EntryID, "e2");
  EXPECT_EQ(read[1].RawText, "Soup <again> & bread");
  EXPECT_EQ(read[1].Tags, std::vector<std::string>{"dinner"});
  EXPECT_EQ(read[1].Parsed.text, kLunch);
  EXPECT_EQ(Line(read[1]), Line(second));
}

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
    EXPECT_EQ(status.error().message(), Message(intake::ValidateEntry(entry))) << c.name;
    if (*c.want) {
      EXPECT_EQ(status.error().message(), c.want) << c.name;
    }
    EXPECT_FALSE(Exists(root.Sub("Journals"))) << c.name;
  }
}

TEST(AppendEntryTest, FileSystemFailuresNameTheirStep) {
  TempDir root;
  const JournalEntry entry = Lunch("e1", At(1, 12, 0, 3));

  WriteTextFile(root.Sub("flat/food"), "not a folder");
  EXPECT_EQ(Message(AppendEntry(root.Sub("flat"), entry)),
            "create journal category: mkdir " + root.Sub("flat/food") + ": not a directory");

  ASSERT_EQ(::mkdir(root.Sub("dirs").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(root.Sub("dirs/food").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(root.Sub("dirs/food/2025-03-01.jsonl").c_str(), 0700), 0);
  EXPECT_EQ(Message(AppendEntry(root.Sub("dirs"), entry)),
            "open " + root.Sub("dirs/food/2025-03-01.jsonl") + ": is a directory");
}

TEST(ReadDayTest, ArgumentsAndMissingFiles) {
  TempDir root;
  std::vector<JournalEntry> read = {Lunch("stale", At(1, 1, 0, 0))};
  std::vector<SkippedLine> skipped;
  EXPECT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read, &skipped));  // no folder yet
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(AppendEntry(root.path(), Lunch("e1", At(1, 12, 0, 3))));
  EXPECT_TRUE(ReadDay(root.path(), "food", "2025-03-02", &read, &skipped));  // folder, no file
  EXPECT_TRUE(read.empty());

  for (const char* day : {"2025-3-1", "2025-03-01 ", " 2025-03-01", "2025/03/01", "20250301",
                          "2025-03-1a", "", "2025-03-01.jsonl", "../food/x"}) {
    EXPECT_EQ(Message(ReadDay(root.path(), "food", day, &read, &skipped)),
              "date must use YYYY-MM-DD")
        << day;
  }
  EXPECT_EQ(Message(ReadDay(root.path(), "Food", "2025-03-01", &read, &skipped)),
            R"(unsupported journal category "Food")");
}

TEST(ReadDayTest, LineEndingsAndLastLineWithoutFeed) {
  TempDir root;
  const std::string a = json::Encode(Lunch("a", At(1, 8, 0, 1)).ToJson());
  const std::string b = json::Encode(Lunch("b", At(1, 9, 0, 1)).ToJson());
  WriteTextFile(root.Sub("food/2025-03-01.jsonl"), a + "\r\n" + b);
  std::vector<JournalEntry> read;
  std::vector<SkippedLine> skipped;
  ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read, &skipped));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].EntryID, "a");
  EXPECT_EQ(read[1].EntryID, "b");
}

// A line that does not decode or validate is passed over with its 1-based
// number; the lines around it are still read and the file is not touched.
TEST(ReadDayTest, BadLinesAreSkippedByNumber) {
  const std::string e1 = Line(Lunch("e1", At(1, 12, 0, 3)));
  const std::string e2 = Line(Lunch("e2", At(1, 13, 0, 3)));
  const std::string projection =
      R"({"entry_id":"x","payload":{},"receipt_id":"r","transaction_id":"t"})"
      "\n";
  JournalEntry reading = Lunch("m1", At(1, 14, 0, 3));
  reading.Category = "measurements";
  reading.Parsed.text = R"({"readings":[],"notes":null})";
  const std::string measurement = Line(reading);
  struct Case {
    const char* name;
    std::string content;
    int bad_line;  // 0: nothing skipped
    const char* reason;
  } cases[] = {
      {"third line not JSON", e1 + e2 + "{oops\n", 3, "not JSON"},
      {"torn last line", e1 + e2 + e1.substr(0, 40), 3, "not JSON"},
      {"empty line", e1 + "\n" + e2, 2, "not JSON"},
      {"blank last line", e1 + e2 + "  \r\n", 3, "not JSON"},
      {"two values on a line", e1 + R"({} {})" + "\n" + e2, 2, "not JSON"},
      {"not an object", "[1]\n" + e1 + e2, 1, "not a JSON object"},
      {"wrong type",
       R"({"entry_id":7})"
       "\n" +
           e1 + e2,
       1, "not a journal entry"},
      {"incomplete envelope",
       e1 +
           R"({"tx_id":"t1","category":"food","timestamp":"2025-03-01T12:00:00+03:00"})"
           "\n" +
           e2,
       2, "not a valid journal entry"},
      {"invalid payload",
       e1 + e2 +
           R"({"entry_id":"x","schema_version":"1.0","category":"food",)"
           R"("timestamp":"2025-03-01T12:00:00+03:00","raw_text":"t","lang":"en",)"
           R"("parsed":{"meal_type":"brunch"},"parser_version":"p","source":"voice"})",
       3, "not a valid journal entry"},
      {"receipt projection line", e1 + projection + e2, 0, ""},
      {"another category's entry", e1 + measurement + e2, 2, "incompatible journal entry"},
  };
  for (const Case& c : cases) {
    TempDir root;
    const std::string file = root.Sub("food/2025-03-01.jsonl");
    WriteTextFile(file, c.content);
    std::vector<JournalEntry> read;
    std::vector<SkippedLine> skipped;
    ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read, &skipped)) << c.name;
    ASSERT_EQ(read.size(), 2u) << c.name;
    EXPECT_EQ(read[0].EntryID, "e1") << c.name;
    EXPECT_EQ(read[1].EntryID, "e2") << c.name;
    if (c.bad_line == 0) {
      EXPECT_TRUE(skipped.empty()) << c.name;
    } else {
      ASSERT_EQ(skipped.size(), 1u) << c.name;
      EXPECT_EQ(skipped[0].path, file) << c.name;
      EXPECT_EQ(skipped[0].line, c.bad_line) << c.name;
      EXPECT_EQ(skipped[0].reason, c.reason) << c.name;
    }
    EXPECT_EQ(ReadTextFile(file), c.content) << c.name;
  }
}

// A line with its line feed may take up to kMaxDayLineBytes; a longer one is
// passed over (without being held whole) and the lines after it are read.
TEST(ReadDayTest, LineLengthLimit) {
  const JournalEntry small = Lunch("e1", At(1, 12, 0, 3));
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
  std::vector<SkippedLine> skipped;

  WriteTextFile(file, Line(small) + padded(kMaxDayLineBytes - 1) + "\n" + Line(small));
  ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read, &skipped));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(Line(read[1]).size(), kMaxDayLineBytes);  // read back whole
  EXPECT_TRUE(skipped.empty());

  // Two over-long lines, one of them without a line feed at the very end.
  JournalEntry after = Lunch("e2", At(1, 14, 0, 3));
  WriteTextFile(file, Line(small) + padded(kMaxDayLineBytes) + "\n" + Line(after) +
                          std::string(3 * kMaxDayLineBytes, 'y'));
  ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read, &skipped));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].EntryID, "e1");
  EXPECT_EQ(read[1].EntryID, "e2");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].line, 2);
  EXPECT_EQ(skipped[1].line, 4);
  EXPECT_EQ(skipped[0].reason, "longer than 4194304 bytes");
}

// After a crash or a full disk cut the last line short, the next line still
// starts on a line of its own, so only the torn line is lost to a reader.
TEST(AppendEntryTest, TornLastLineIsNotGluedTo) {
  TempDir root;
  const JournalEntry first = Lunch("e1", At(1, 12, 0, 3));
  const JournalEntry second = Lunch("e2", At(1, 13, 0, 3));
  const std::string file = root.Sub("food/2025-03-01.jsonl");
  const std::string torn = Line(first).substr(0, 30);
  WriteTextFile(file, torn);

  ASSERT_TRUE(AppendEntry(root.path(), second));
  ASSERT_TRUE(AppendEntry(root.path(), first));
  EXPECT_EQ(ReadTextFile(file), torn + "\n" + Line(second) + Line(first));

  std::vector<JournalEntry> read;
  std::vector<SkippedLine> skipped;
  ASSERT_TRUE(ReadDay(root.path(), "food", "2025-03-01", &read, &skipped));
  ASSERT_EQ(read.size(), 2u);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].line, 1);
}

// A write the file system cuts short is taken back, so the file keeps only
// whole lines. The file size limit stands in for a full disk here.
TEST(AppendEntryTest, WriteCutShortIsTakenBack) {
  TempDir root;
  const JournalEntry first = Lunch("e1", At(1, 12, 0, 3));
  const JournalEntry second = Lunch("e2", At(1, 13, 0, 3));
  ASSERT_TRUE(AppendEntry(root.path(), first));
  const std::string file = root.Sub("food/2025-03-01.jsonl");

  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = Line(first).size() + 10;
  void (*previous_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status cut = AppendEntry(root.path(), second);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(Message(cut), "write " + file + ": short write");
  EXPECT_EQ(ReadTextFile(file), Line(first));
  ASSERT_TRUE(AppendEntry(root.path(), second));
  EXPECT_EQ(ReadTextFile(file), Line(first) + Line(second));
}

}  // namespace
}  // namespace corvane::journal::files
