// Day files written by older versions: the input is one file's content,
// placed as Journals/<category>/2026-08-20.jsonl (the first byte picks the
// category). It is read the way the day reader and the start-up import read
// it, the import going into a ledger in a temporary folder. Whatever a line
// holds, neither reader stops for it: it is read or passed over by number.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/time.h"
#include "fuzz/fuzz_input.h"
#include "journal/files/json_lines.h"
#include "journal/files/records.h"
#include "journal/files/storage.h"
#include "journal/intake/categories.h"
#include "journal/ledger/transaction_store.h"
#include "support/temp_dir.h"

namespace corvane::fuzz {
namespace {

struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<journal::ledger::TransactionStore> store;

  Fixture() {
    auto opened = journal::ledger::OpenTransactionStore(dir.Sub("System/Journals.sqlite"));
    Check(opened.has_value(), "the journal store opens");
    store = std::move(*opened);
  }
};

Fixture& SharedFixture() {
  static Fixture* f = new Fixture();  // lives for the whole run
  return *f;
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size == 0) return 0;
  Fixture& f = SharedFixture();
  const std::string category(
      journal::intake::Categories[data[0] % journal::intake::Categories.size()]);
  const std::string folder = f.dir.Sub("Journals");
  const std::string day = "2026-08-20";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  testing::WriteTextFile(folder + "/" + category + "/" + day + ".jsonl",
                         std::string(AsText(data + 1, size - 1)));

  const std::string file = folder + "/" + category + "/" + day + ".jsonl";
  // The ledger remembers the file by size and modification time; inputs
  // come faster than the clock's ticks, so each gets a time of its own and
  // is read by the import rather than taken as the file seen before.
  static int64_t input_number = 0;
  std::filesystem::last_write_time(
      file,
      std::filesystem::file_time_type::clock::now() + std::chrono::nanoseconds(++input_number),
      ignored);
  auto check_skipped = [&](const std::vector<journal::files::SkippedLine>& skipped) {
    int previous = 0;
    for (const journal::files::SkippedLine& line : skipped) {
      Check(line.path == file, "a skipped line names its file");
      Check(line.line > previous, "skipped lines come once each, in file order");
      previous = line.line;
    }
  };

  std::vector<journal::files::JournalEntry> entries;
  std::vector<journal::files::SkippedLine> skipped;
  Check(journal::files::ReadDay(folder, category, day, &entries, &skipped).has_value(),
        "the day reader passes over what it cannot read");
  for (const journal::files::JournalEntry& entry : entries) {
    Check(entry.Category == category, "a day file holds only its own category");
  }
  check_skipped(skipped);

  int imported = 0;
  Status done = f.store->ImportLegacyJSONL(Context::Background(), folder,
                                           Time::Date(2026, 8, 21, 8, 0, 0, 0, Zone::Utc()),
                                           &imported, &skipped);
  Check(done.has_value(), "the import passes over what it cannot import");
  Check(imported >= 0, "the import counts what it committed");
  check_skipped(skipped);
  return 0;
}
