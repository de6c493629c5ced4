#ifndef CORVANE_BENCH_PROCESS_PATIENT_RECORDS_H_
#define CORVANE_BENCH_PROCESS_PATIENT_RECORDS_H_

#include <cstddef>
#include <string>

#include "core/result.h"

// A patient's Markdown records made up for the start-up benchmark: the
// named records, consilium and research reports and visit notes in
// folders, each file of exactly the same size.
namespace corvane::bench {

// Writes `files` Markdown files of `file_bytes` bytes each under folder
// (created if needed), 50 to a subfolder.
Status WritePatientRecords(const std::string& folder, int files, std::size_t file_bytes);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_PROCESS_PATIENT_RECORDS_H_
