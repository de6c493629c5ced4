#ifndef CORVANE_JOURNAL_FILES_LEGACY_IMPORT_H_
#define CORVANE_JOURNAL_FILES_LEGACY_IMPORT_H_

#include <string>
#include <string_view>

#include "core/result.h"
#include "journal/files/records.h"

// The import of entry lines that older versions wrote into the journal day
// files (TransactionStore::ImportLegacyJSONL). Each such entry becomes a
// committed transaction with derived identifiers:
//
//   raw intake   "legacy-intake-"    + entry id
//   transaction  "legacy-tx-"        + entry id
//   operation    "legacy-operation-" + entry id
//   receipt      "legacy-receipt-"   + entry id
//   entry        the entry id itself
namespace corvane::journal::files {

// Imported entries per database transaction. A patient may bring a hundred
// thousand lines: a durable commit every few hundred entries rewrote the same
// index pages again and again, while one transaction for everything would
// hold the whole import in the write-ahead log. Each entry still has its own
// savepoint, so a failing entry takes back only its own rows.
inline constexpr int kLegacyImportBatchSize = 20000;

std::string LegacyIntakeID(std::string_view entry_id);
std::string LegacyTransactionID(std::string_view entry_id);
std::string LegacyOperationID(std::string_view entry_id);
std::string LegacyReceiptID(std::string_view entry_id);

// The hash recorded for an imported entry's raw intake: lower-case hex
// SHA-256 of "legacy", one zero byte, then the entry id. Derived from the id
// rather than the text, so two imported entries with the same words still
// differ.
std::string LegacyIntakeHash(std::string_view entry_id);

// Checks an entry line against the file it was found in: category is the
// file's folder name, day its name without the extension. The first failing
// check's message is returned ("entry_id is missing", "category %q does not
// match directory %q", "source filename does not contain a valid date",
// "timestamp is missing", "parsed payload is missing or invalid"). The entry's
// timestamp is not compared with the day: the file decides the day.
Status validateLegacyEntry(const JournalEntry& entry, std::string_view category,
                           std::string_view day);

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_LEGACY_IMPORT_H_
