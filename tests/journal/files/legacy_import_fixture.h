#ifndef CORVANE_TESTS_JOURNAL_FILES_LEGACY_IMPORT_FIXTURE_H_
#define CORVANE_TESTS_JOURNAL_FILES_LEGACY_IMPORT_FIXTURE_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "journal/files/json_lines.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/transaction_store.h"
#include "support/temp_dir.h"

// A ledger and a journals folder beside it, with entry lines as older
// versions wrote them, for the tests of the start-up import.
namespace corvane::journal::files {

// Spaces inside on purpose: the payload must be stored byte for byte.
inline const char* const kNote = R"({"notes": "old entry"})";
inline const char* const kLunch =
    R"({"items":[{"amount":"1","name":"soup"}],"meal_type":"lunch","notes":null,"water_ml":null})";
inline const Time kImportAt = Time::Date(2026, 1, 10, 12, 0, 0, 0, Zone::Fixed(3600));
inline constexpr const char* kImportAtStored = "2026-01-10T11:00:00Z";

inline void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// An entry line as older versions wrote it.
inline std::string EntryLine(const std::string& id, const std::string& category,
                             const std::string& timestamp = "2025-03-01T09:00:00+03:00",
                             const std::string& parsed = kNote) {
  return R"({"entry_id":")" + id + R"(","schema_version":"1.0","category":")" + category +
         R"(","timestamp":")" + timestamp + R"(","raw_text":"note )" + id +
         R"(","lang":"ru","parsed":)" + parsed +
         R"(,"parser_version":"gpt-5.6-luna/1","source":"user_text"})";
}

class LegacyImportTest : public ledger::LedgerTest {
 protected:
  struct Outcome {
    int imported;
    Status status;
    std::vector<SkippedLine> skipped;
  };

  void Write(const std::string& relative, const std::string& content) {
    testing::WriteTextFile(journals_ + "/" + relative, content);
  }

  Outcome Import(const Context& ctx = Context::Background(), const Time& now = kImportAt) {
    int imported = -1;
    std::vector<SkippedLine> skipped;
    Status status =
        store_->ImportLegacyJSONL(ctx, journals_, now, &imported, &skipped, batch_size_);
    return {imported, status, std::move(skipped)};
  }

  std::vector<std::string> Imported() {
    return Rows("SELECT source_entry_id FROM legacy_imports ORDER BY source_entry_id");
  }

  // Every file under the journals folder with its bytes.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (const auto& item : std::filesystem::recursive_directory_iterator(journals_, ignored)) {
      if (item.is_regular_file())
        files[item.path().string()] = testing::ReadTextFile(item.path().string());
    }
    return files;
  }

  // A store and journals folder of their own, for one case of a table.
  void FreshStore(const std::string& name) {
    ASSERT_TRUE(store_->Close());
    auto store = ledger::OpenTransactionStore(dir_.Sub(name + "/Journals.sqlite"));
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    journals_ = dir_.Sub(name + "/journals");
  }

  // The id of an entry the store already has from a commit.
  std::string CommittedEntry() {
    return Commit({Op("food", "add", "2025-03-01", kLunch)}).EntryIDs.at(0);
  }

  std::string journals_ = dir_.Sub("journals");
  int batch_size_ = kLegacyImportBatchSize;
};

}  // namespace corvane::journal::files

#endif  // CORVANE_TESTS_JOURNAL_FILES_LEGACY_IMPORT_FIXTURE_H_
