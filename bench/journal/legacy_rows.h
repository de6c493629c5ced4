#ifndef CORVANE_BENCH_JOURNAL_LEGACY_ROWS_H_
#define CORVANE_BENCH_JOURNAL_LEGACY_ROWS_H_

#include <string>

#include "core/result.h"
#include "core/time.h"
#include "support/raw_sqlite.h"

namespace corvane::bench {

// What importing the day files under folder costs the database alone: the
// same rows the journal import writes for each entry line (intake,
// transaction, operation, entry, receipt, receipt entry, event, import
// record), with the lines read by the standard library, parsed with
// nlohmann::json and inserted through prepared statements in one
// transaction, with no checks. db must hold the journal schema. Returns the
// number of entries inserted.
Result<int> InsertLegacyRows(RawDatabase& db, const std::string& folder, const Time& now);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_JOURNAL_LEGACY_ROWS_H_
