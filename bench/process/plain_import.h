#ifndef CORVANE_BENCH_PROCESS_PLAIN_IMPORT_H_
#define CORVANE_BENCH_PROCESS_PLAIN_IMPORT_H_

#include <chrono>
#include <string>

#include "core/result.h"

// The floor under the first start's import of older day files.
namespace corvane::bench {

struct PlainImport {
  std::chrono::nanoseconds took{0};
  int entries = 0;
};

// The rows the import writes for the day files under journals, read and
// inserted by plain SQLite through prepared statements in one durable
// transaction (WAL, synchronous FULL) into a fresh database with the
// journal's schema in scratch (made, then removed).
Result<PlainImport> MeasurePlainImport(const std::string& journals, const std::string& scratch);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_PROCESS_PLAIN_IMPORT_H_
