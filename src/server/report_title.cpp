/*
 * Finds the hidden English report title an answer may carry, strips those markers from the visible
 * text, and normalises titles for headings and file names. Both extractReportMetadata and
 * reportTitleSlug run titles through validatedReportTitle, so anything unusable becomes the
 * fallback title.
 */
#include "server/report_title.h"

#include <re2/re2.h>

#include <array>
#include <vector>

#include "core/strings.h"

namespace corvane::server {

namespace {

const RE2& reportTitlePattern() {
  // Case-insensitive and multiline. The lazy capture followed by \s* keeps trailing blanks out of
  // the title, and a title cannot contain ">" or a line break.
  static const RE2 kPattern(R"((?im)<!--\s*report-title-en:\s*([^>\r\n]+?)\s*-->)");
  return kPattern;
}

// Russian written in Latin letters: such a title is not English.
constexpr std::array<std::string_view, 11> kTransliterationMarkers = {
    "analiz", "ezhednev", "konsilium", "lechen",   "levoy",     "nogi",
    "otek",   "protokol", "pravoy",    "sostoyan", "zaklyuchen"};

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ToUpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

ReportMetadata extractReportMetadata(std::string_view answer) {
  std::string raw_title;
  re2::StringPiece input(answer.data(), answer.size());
  re2::StringPiece title;
  // Each match overwrites raw_title, so the last marker wins; with no marker, raw_title stays
  // empty and validation yields the fallback.
  while (RE2::FindAndConsume(&input, reportTitlePattern(), &title)) {
    raw_title.assign(title.data(), title.size());
  }
  std::string visible(answer);
  RE2::GlobalReplace(&visible, reportTitlePattern(), "");
  return ReportMetadata{TrimSpace(visible), validatedReportTitle(raw_title)};
}

size_t ReportMarkerLengthAt(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  if (!RE2::Consume(&input, reportTitlePattern())) return 0;
  // Consume matches only at the start of the input, so the number of bytes consumed is the
  // marker's length.
  return text.size() - input.size();
}

std::string validatedReportTitle(std::string_view title) {
  const std::vector<std::string> words = SplitFields(title);
  if (words.size() < 3 || words.size() > 7) return kFallbackReportTitle;
  for (const std::string& word : words) {
    for (char c : word) {
      if (!IsAsciiAlnum(c)) return kFallbackReportTitle;
    }
  }
  std::string joined_lower;
  for (const std::string& word : words) joined_lower += ToLowerASCII(word) + " ";
  for (std::string_view marker : kTransliterationMarkers) {
    // Markers are matched as substrings of the lower-cased words, so a word that merely contains
    // one also rejects the title.
    if (joined_lower.find(marker) != std::string::npos) return kFallbackReportTitle;
  }
  std::string result;
  for (const std::string& word : words) {
    if (!result.empty()) result += ' ';
    std::string lower = ToLowerASCII(word);
    // Example: "ANKLE swelling REVIEW" becomes "Ankle Swelling Review".
    lower[0] = ToUpperASCII(lower[0]);
    result += lower;
  }
  return result;
}

std::string reportTitleSlug(std::string_view title) {
  std::string slug;
  for (const std::string& word : SplitFields(validatedReportTitle(title))) {
    if (!slug.empty()) slug += '-';
    slug += word;
  }
  return slug;
}

}  // namespace corvane::server
