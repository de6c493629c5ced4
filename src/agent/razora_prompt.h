#ifndef CORVANE_AGENT_RAZORA_PROMPT_H_
#define CORVANE_AGENT_RAZORA_PROMPT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/shared_text.h"

namespace corvane::agent {

// The complete system prompt: the physician persona, then every patient
// record and the photo-folder summary under their own headings.
std::string GetSystemPrompt(std::string_view allRecordsCombined, std::string_view imagesSummary);

// The same prompt held once for the whole process, and the patient's records
// as the part of it they are, so that neither is kept twice.
struct SharedSystemPrompt {
  SharedText prompt;
  SharedText records;
};
SharedSystemPrompt ShareSystemPrompt(std::string_view allRecordsCombined,
                                     std::string_view imagesSummary);

class RecordIndex;

// The system prompt of one request when the records may take at most
// recordBytes: the whole prompt when they fit, else the persona, the record
// sections that best match query and the photo summary. records is the
// records part of prompt. Without an index (or when it fails) the records
// are cut after their last whole line that fits.
SharedText FitSystemPrompt(const SharedText& prompt, const SharedText& records,
                           std::string_view imagesSummary, const RecordIndex* index,
                           std::string_view query, std::size_t record_bytes);

// The records themselves cut down the same way: whole when they fit in
// maxBytes, else the sections that best match query (the newest ones for
// an empty query).
SharedText FitRecords(const SharedText& records, const RecordIndex* index, std::string_view query,
                      std::size_t max_bytes);

// The patient's own words of a chat message: the text before the first
// internal block the application appends.
std::string_view PatientWordsOf(std::string_view message);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_RAZORA_PROMPT_H_
