#include "server/visible_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/report_title.h"

namespace corvane::server {
namespace {

// Feeds `answer` split at `cuts` and returns every visible piece in order.
std::vector<std::string> Stream(std::string_view answer, std::vector<size_t> cuts) {
  VisibleAnswerStream stream;
  std::vector<std::string> pieces;
  size_t from = 0;
  cuts.push_back(answer.size());
  for (size_t cut : cuts) {
    pieces.push_back(stream.Add(answer.substr(from, cut - from)));
    from = cut;
  }
  pieces.push_back(stream.Finish());
  return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

// Whatever the pieces, the patient sees exactly the visible answer the whole
// reply would give, and no piece ever shows part of a real marker.
TEST(VisibleAnswerStreamTest, EverySplitShowsTheVisibleAnswerAndNoMarker) {
  const char* const answers[] = {
      "Plain answer.",
      "  \n Leading and trailing space \n\n",
      "Rest, drink water.\n\n<!-- report-title-en: left knee pain follow up -->",
      "<!--REPORT-TITLE-EN:Knee Pain Review Today-->Starts with a marker.",
      "Two <!-- report-title-en: first one here --> markers "
      "<!-- report-title-en: second title wins -->\n",
      "An ordinary <!-- comment --> stays, and a < b, and <!-",
      "Unfinished <!-- report-title-en: no end here",
      "Broken <!-- report-title-en: has > inside --> stays",
      "Line break <!-- report-title-en: title\n  --> after the title",
      "Ünïcödé — текст <!-- report-title-en: unicode answer title -->",
  };
  for (const char* answer : answers) {
    const std::string_view text(answer);
    const std::string expected = extractReportMetadata(text).visible;
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      const std::vector<std::string> pieces = Stream(text, {cut});
      SCOPED_TRACE(std::string(answer) + " cut at " + std::to_string(cut));
      EXPECT_EQ(Joined(pieces), expected);
      // What is no marker shows; a real marker never shows, even in part.
      if (expected.find("<!") == std::string::npos) {
        for (const std::string& piece : pieces) {
          EXPECT_EQ(piece.find("<!"), std::string::npos) << piece;
          EXPECT_EQ(piece.find("report-"), std::string::npos) << piece;
        }
      }
    }
    // One byte at a time.
    std::vector<size_t> every;
    for (size_t i = 1; i < text.size(); ++i) every.push_back(i);
    EXPECT_EQ(Joined(Stream(text, every)), expected) << answer;
  }
}

TEST(VisibleAnswerStreamTest, TextGoesOutAsSoonAsItIsSettled) {
  VisibleAnswerStream stream;
  EXPECT_EQ(stream.Add("  Hello"), "Hello");
  EXPECT_EQ(stream.Add(" world "), " world");  // the trailing space waits
  EXPECT_EQ(stream.Add("<"), "");              // may open a marker
  EXPECT_EQ(stream.Add("b>"), " <b>");
  EXPECT_EQ(stream.Add("\n<!-- report-title-en: a b c -->"), "");
  EXPECT_EQ(stream.Add(" more"), "\n more");
  EXPECT_EQ(stream.Finish(), "");
}

}  // namespace
}  // namespace corvane::server
