/*
 * Turns a saved answer or a second opinion into Markdown text and a file name, built from the
 * given time, model, title and specialist. Names pass through displayMetadataValue,
 * safeFileSegment and reportTitleSlug, so blank or unusual input still yields a usable name.
 */
#include "server/report_format.h"

#include "core/strings.h"
#include "server/report_title.h"

namespace corvane::server {

namespace {

constexpr std::string_view kUnknown = "Unknown";

bool IsSafeFileChar(char c) {
  // Only ASCII bytes can match, so every byte of a non-ASCII character is dropped by
  // safeFileSegment.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string displayMetadataValue(std::string_view value) {
  std::string trimmed = TrimSpace(value);
  return trimmed.empty() ? std::string(kUnknown) : trimmed;
}

std::string safeFileSegment(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out.push_back('-');
    } else if (IsSafeFileChar(c)) {
      out.push_back(c);
    }
  }
  // Example: "My Model/v2" becomes "My-Modelv2", while "///" leaves nothing and gives "Unknown".
  return out.empty() ? std::string(kUnknown) : out;
}

std::string FormatClinicalReportMarkdown(std::string_view response, std::string_view title,
                                         std::string_view provider, std::string_view model,
                                         const Time& now) {
  std::string out = "# " + validatedReportTitle(title) + "\n\n";
  out += "- **Date:** " + now.FormatDayMonthYearTime() + "\n";
  out += "- **Provider:** " + displayMetadataValue(provider) + "\n";
  out += "- **Model:** " + displayMetadataValue(model) + "\n";
  out += "- **Document type:** saved clinical report\n\n---\n\n";
  out += TrimSpace(response);
  out += "\n";
  return out;
}

std::string ReportFileName(const Time& now, std::string_view model, std::string_view title) {
  // The model goes through displayMetadataValue first, so a blank model becomes "Unknown" rather
  // than an empty segment.
  return now.FormatFileStamp() + "_" + safeFileSegment(displayMetadataValue(model)) + "_" +
         reportTitleSlug(title) + ".md";
}

std::string SecondOpinionFileName(const Time& now, std::string_view specialist) {
  std::string name;
  for (char c : specialist) {
    if (c == ' ') {
      name.push_back('_');
    } else if (c != '.' && c != '/' && c != '\\' && c != '\0') {
      name.push_back(c);
    }
  }
  // All other characters, non-ASCII included, are kept; an empty specialist gives a name ending in
  // "_Second_Opinion_.md".
  return now.DayString() + "_Second_Opinion_" + name + ".md";
}

std::string FormatSecondOpinionMarkdown(std::string_view specialist, std::string_view report,
                                        const Time& now) {
  std::string out = "# Second Opinion Report: ";
  out += specialist;
  out += "\n**Date**: " + now.FormatDateTime() + "\n**Attending Agent**: Corvane\n\n---\n\n";
  // The report is appended as given, with no trailing line feed, unlike the clinical report.
  out += report;
  return out;
}

}  // namespace corvane::server
