#ifndef CORVANE_BENCH_JOURNAL_LEGACY_CORPUS_H_
#define CORVANE_BENCH_JOURNAL_LEGACY_CORPUS_H_

#include <string>

#include "core/result.h"
#include "core/time.h"

// A patient's journal in the older day-file layout, made up for the import
// and reading benchmarks: folder/CATEGORY/YYYY-MM-DD.jsonl, one journal entry
// per line, every entry id unique.
namespace corvane::bench {

struct LegacyCorpusShape {
  int entries = 100000;
  int days = 1096;  // three years
  // Midnight of the first day, in the patient's zone.
  Time first_day = Time::Date(2022, 1, 1, 0, 0, 0, 0, Zone::Fixed(3 * 3600));
};

// Writes the corpus under folder (which must exist). Entries are spread
// evenly over the days, 06:00 to 22:00, the seven categories in turn, so
// every file is in time order. Each distinct payload is checked once with
// the journal's own entry validation, so every line is importable.
Status WriteLegacyCorpus(const std::string& folder, const LegacyCorpusShape& shape);

// The calendar day (YYYY-MM-DD) `offset` days after the shape's first.
std::string CorpusDay(const LegacyCorpusShape& shape, int offset);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_JOURNAL_LEGACY_CORPUS_H_
