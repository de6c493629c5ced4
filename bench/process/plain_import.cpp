#include "process/plain_import.h"

#include <filesystem>
#include <memory>

#include "core/file.h"
#include "core/time.h"
#include "journal/ledger/transaction_store.h"
#include "journal/legacy_rows.h"
#include "support/raw_sqlite.h"

namespace corvane::bench {

Result<PlainImport> MeasurePlainImport(const std::string& journals, const std::string& scratch) {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  CORVANE_RETURN_IF_ERROR(MkdirAll(scratch, 0700));
  const std::string db_path = scratch + "/Journals.sqlite";
  {
    // The schema as the binary makes it; the rows go in without it.
    Result<std::unique_ptr<journal::ledger::TransactionStore>> store =
        journal::ledger::OpenTransactionStore(db_path);
    if (!store) return store.error();
    CORVANE_RETURN_IF_ERROR((*store)->Close());
  }
  Result<std::unique_ptr<RawDatabase>> db = RawDatabase::Open(db_path);
  if (!db) return db.error();
  const auto started = std::chrono::steady_clock::now();
  Result<int> rows = InsertLegacyRows(**db, journals, Now());
  PlainImport measured{std::chrono::steady_clock::now() - started, 0};
  db->reset();
  std::filesystem::remove_all(scratch, ignored);
  if (!rows) return rows.error();
  measured.entries = *rows;
  return measured;
}

}  // namespace corvane::bench
