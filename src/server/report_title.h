#ifndef CORVANE_SERVER_REPORT_TITLE_H_
#define CORVANE_SERVER_REPORT_TITLE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::server {

inline constexpr const char* kFallbackReportTitle = "General Clinical Report";

struct ReportMetadata {
  std::string visible;  // the answer without its hidden title markers, trimmed
  std::string title;    // validated, never empty
};

// Takes the hidden "<!-- report-title-en: ... -->" markers out of an answer;
// the title comes from the last one.
ReportMetadata extractReportMetadata(std::string_view answer);

// The length of the hidden title marker at the very start of `text`, or 0
// when it does not start with one.
size_t ReportMarkerLengthAt(std::string_view text);

// 3 to 7 words of ASCII letters and digits, not transliterated Russian,
// each word capitalised; otherwise the fallback title. Idempotent.
std::string validatedReportTitle(std::string_view title);

// The validated title's words joined by "-", for file names.
std::string reportTitleSlug(std::string_view title);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_REPORT_TITLE_H_
