#include "journal/files/imported_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/file_time.h"
#include "core/sha256.h"
#include "journal/files/legacy_import_fixture.h"
#include "support/temp_dir.h"

namespace corvane::journal::files {
namespace {

using testing::ReadTextFile;
using testing::WriteTextFile;

constexpr const char* kDay = "food/2025-03-01.jsonl";

class ImportedFilesTest : public LegacyImportTest {
 protected:
  std::string DayPath() { return journals_ + "/" + kDay; }

  // The remembered row of the day file: path, size, sha256, skipped lines,
  // imported at; empty when there is none.
  std::string Remembered() {
    return One(
        "SELECT path, size_bytes, sha256, skipped_json, imported_at FROM journal_imported_files");
  }

  std::string RememberedAs(const std::string& content, const std::string& skipped_json,
                           const std::string& imported_at = kImportAtStored) {
    return std::string(kDay) + "|" + std::to_string(content.size()) + "|" + Sha256Hex(content) +
           "|" + skipped_json + "|" + imported_at;
  }

  // Rewrites the day file keeping its modification time, as a file
  // replaced behind the import's back would look.
  void RewriteKeepingTime(const std::string& content) {
    const auto modified = std::filesystem::last_write_time(DayPath());
    WriteTextFile(DayPath(), content);
    std::filesystem::last_write_time(DayPath(), modified);
  }

  void Touch(std::chrono::seconds later) {
    std::filesystem::last_write_time(DayPath(),
                                     std::filesystem::last_write_time(DayPath()) + later);
  }
};

std::vector<std::string> Lines(const std::vector<SkippedLine>& skipped) {
  std::vector<std::string> lines;
  for (const SkippedLine& line : skipped) {
    lines.push_back(line.path + ":" + std::to_string(line.line) + ":" + line.reason);
  }
  return lines;
}

TEST_F(ImportedFilesTest, UnchangedFileIsNotReadAgainButItsSkippedLinesAreReported) {
  const std::string first = EntryLine("a1", "food") + "\nnot json\n";
  Write(kDay, first);
  const Outcome read = Import();
  ASSERT_TRUE(read.status) << read.status.error().message();
  EXPECT_EQ(read.imported, 1);
  const std::vector<std::string> skipped = {DayPath() + ":2:not JSON"};
  EXPECT_EQ(Lines(read.skipped), skipped);
  EXPECT_EQ(Remembered(), RememberedAs(first, R"([[2,"not JSON"]])"));

  // Another entry of the same length under the same size and time: were the
  // file read, b1 would be imported.
  std::string second = first;
  Replace(second, "a1", "b1");
  RewriteKeepingTime(second);
  const Outcome unread = Import();
  ASSERT_TRUE(unread.status) << unread.status.error().message();
  EXPECT_EQ(unread.imported, 0);
  EXPECT_EQ(Lines(unread.skipped), skipped);
  EXPECT_EQ(Imported(), std::vector<std::string>{"a1"});

  // Once its time moves, the bytes are hashed, differ, and are read.
  Touch(std::chrono::seconds(1));
  const Outcome reread = Import();
  ASSERT_TRUE(reread.status) << reread.status.error().message();
  EXPECT_EQ(reread.imported, 1);
  EXPECT_EQ(Lines(reread.skipped), skipped);
  EXPECT_EQ(Imported(), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(Remembered(), RememberedAs(second, R"([[2,"not JSON"]])"));
}

TEST_F(ImportedFilesTest, SameBytesUnderANewTimeOnlyUpdateTheStat) {
  const std::string content = EntryLine("a1", "food") + "\n";
  Write(kDay, content);
  ASSERT_TRUE(Import().status);
  Touch(std::chrono::seconds(5));

  // A later start: a file read again would be remembered at this start's time.
  const Time later = kImportAt.Add(std::chrono::hours(1));
  const Outcome run = Import(Context::Background(), later);
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 0);
  EXPECT_EQ(Remembered(), RememberedAs(content, "[]"));
  Result<FileInfo> info = Stat(DayPath());
  ASSERT_TRUE(info);
  EXPECT_EQ(One("SELECT modified_ns FROM journal_imported_files"),
            std::to_string(ModifiedNanos(*info)));

  // Remembered under the new time, the file is no longer even hashed:
  // unreadable bytes of the same size go unnoticed.
  RewriteKeepingTime(std::string(content.size(), '#'));
  const Outcome unread = Import(Context::Background(), later);
  ASSERT_TRUE(unread.status) << unread.status.error().message();
  EXPECT_TRUE(unread.skipped.empty());
}

TEST_F(ImportedFilesTest, AppendedFileImportsTheNewLinesAndARemovedOneIsNoError) {
  Write(kDay, EntryLine("a1", "food") + "\n");
  ASSERT_TRUE(Import().status);
  const std::string appended = ReadTextFile(DayPath()) + EntryLine("a2", "food") + "\n";
  WriteTextFile(DayPath(), appended);
  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 1);
  EXPECT_EQ(Remembered(), RememberedAs(appended, "[]"));

  // What was imported from a file stays when the file goes; so does its
  // row, which only a file of the same path, size and time would match.
  std::filesystem::remove(DayPath());
  const Outcome gone = Import();
  ASSERT_TRUE(gone.status) << gone.status.error().message();
  EXPECT_EQ(gone.imported, 0);
  EXPECT_EQ(Imported(), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(Remembered(), RememberedAs(appended, "[]"));
}

TEST_F(ImportedFilesTest, FailurePartwayLeavesTheFileToBeReadAgain) {
  Write(kDay, EntryLine("f1", "food") + "\n" + EntryLine("f2", "food") + "\n" +
                  EntryLine("f3", "food") + "\n");
  // A failure that is no conflict of one line: the import stops at f2.
  ASSERT_TRUE(store_->DB()->Exec(
      "CREATE TRIGGER fail_f2 BEFORE INSERT ON raw_intakes WHEN NEW.id = 'legacy-intake-f2' "
      "BEGIN SELECT json('not json'); END"));
  const Outcome failed = Import();
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(Imported(), std::vector<std::string>{"f1"});
  EXPECT_EQ(Rows("SELECT path FROM journal_imported_files"), std::vector<std::string>{});

  ASSERT_TRUE(store_->DB()->Exec("DROP TRIGGER fail_f2"));
  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 2);
  EXPECT_EQ(Imported(), (std::vector<std::string>{"f1", "f2", "f3"}));
  EXPECT_EQ(Remembered(), RememberedAs(ReadTextFile(DayPath()), "[]"));
}

}  // namespace
}  // namespace corvane::journal::files
