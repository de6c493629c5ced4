#ifndef CORVANE_JOURNAL_LEDGER_DRAFT_ENCODING_H_
#define CORVANE_JOURNAL_LEDGER_DRAFT_ENCODING_H_

#include <string>

#include "journal/intake/operations.h"

namespace corvane::journal::ledger {

// The stored form of a draft's ambiguity list (journal_drafts.ambiguities_json):
// a JSON array, or the literal null when the extraction carried no list at
// all, so "no list" and "empty list" stay apart.
std::string AmbiguitiesJson(const intake::OperationExtraction& extraction);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_DRAFT_ENCODING_H_
