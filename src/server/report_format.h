#ifndef CORVANE_SERVER_REPORT_FORMAT_H_
#define CORVANE_SERVER_REPORT_FORMAT_H_

#include <string>
#include <string_view>

#include "core/time.h"

namespace corvane::server {

// The Markdown of a saved report: the validated title as heading, the save
// time, provider and model (see displayMetadataValue), then the answer
// trimmed of surrounding white space.
std::string FormatClinicalReportMarkdown(std::string_view response, std::string_view title,
                                         std::string_view provider, std::string_view model,
                                         const Time& now);

// The value trimmed, or "Unknown" when nothing is left.
std::string displayMetadataValue(std::string_view value);

// Keeps ASCII letters, digits, "-", "." and "_", turns blanks into "-" and
// drops everything else; "Unknown" when nothing is left. The result has no
// path separator, but may be "." or "..": use it only as part of a name.
std::string safeFileSegment(std::string_view text);

// "<YYYY-MM-DD_HHMMSS>_<model segment>_<title slug>.md".
std::string ReportFileName(const Time& now, std::string_view model, std::string_view title);

// "<YYYY-MM-DD>_Second_Opinion_<specialist>.md" with the specialist's blanks
// turned into "_" and every ".", "/", "\" and NUL byte removed, so the name
// always stays a single element of its folder.
std::string SecondOpinionFileName(const Time& now, std::string_view specialist);

// The Markdown of a second opinion: a heading with the specialist's name as
// given, the date and time, then the report unchanged.
std::string FormatSecondOpinionMarkdown(std::string_view specialist, std::string_view report,
                                        const Time& now);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_REPORT_FORMAT_H_
