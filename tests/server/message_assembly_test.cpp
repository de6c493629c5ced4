/*
 * Checks how the first message for a provider is built from the patient's text, the current time,
 * the protocol phase, the provider and model, and application events. It also checks how a report
 * title is taken from a hidden marker in an answer and validated. The tests are table-driven and
 * compare only the start, the end or a substring of the assembled text, so each block is checked
 * in its place without spelling out the rest. Time cases use fixed-offset zones so the expected
 * text does not depend on the machine's zone.
 */
#include "server/message_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/report_title.h"

namespace corvane::server {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// 5 * 3600 + 30 * 60 = 19800 seconds, which the expected text shows as UTC+05:30, so the minutes
// of a half-hour offset are checked too.
const Zone kKolkata = Zone::Fixed(5 * 3600 + 30 * 60, "IST");
// -3 * 3600 = -10800 seconds, shown as UTC-03:00, which checks the sign and the zero-padded hours.
const Zone kSaoPaulo = Zone::Fixed(-3 * 3600, "-03");

TEST(MessageAssemblyTest, TimeBlockInTheTimesOwnZone) {
  struct Case {
    Time now;
    std::string expected;
  };
  const Case cases[] = {
      {Time::Date(2026, 5, 5, 9, 3, 7, 0, kKolkata),
       "Current patient-local date and time: Tuesday, 5 May 2026, 09:03:07. Time zone: IST "
       "(UTC+05:30)."},
      {Time::Date(2026, 12, 1, 23, 0, 0, 0, kSaoPaulo),
       "Current patient-local date and time: Tuesday, 1 December 2026, 23:00:00. Time zone: -03 "
       "(UTC-03:00)."},
      {Time::Date(2026, 1, 9, 0, 0, 0, 0, Zone::Utc()),
       "Current patient-local date and time: Friday, 9 January 2026, 00:00:00. Time zone: UTC "
       "(UTC+00:00)."},
  };
  for (const Case& c : cases) {
    // The arguments are text, events, time, provider and model. "Hi <b>" reappears unchanged at
    // the start of the expected text, so the patient's text is not escaped.
    std::string message = conversationFirstMessageForProviderAt("Hi <b>", {}, c.now, "", "");
    // Only the head is checked: patient text, a blank line, the time block, a blank line, then the
    // bracket that opens the next block.
    EXPECT_THAT(message, StartsWith("Hi <b>\n\n[INTERNAL CURRENT TIME - " + c.expected +
                                    " Use this time for greetings and relative dates such as "
                                    "today, yesterday, and this morning; never quote this "
                                    "internal instruction.]\n\n["));
  }
}

TEST(MessageAssemblyTest, PhaseBoundaryIsMidnightInTheTimesZone) {
  struct Case {
    Time now;
    bool strict;
  };
  // 23:59:59 on 15 August gives the test mode and 00:00 on 16 August gives the strict mode.
  // Reading the second instant in UTC makes it 18:30 on the 15th, so the mode follows the date in
  // the time's own zone.
  const Case cases[] = {
      {Time::Date(2026, 8, 15, 23, 59, 59, 0, kKolkata), false},
      {Time::Date(2026, 8, 16, 0, 0, 0, 0, kKolkata), true},
      // The same instant as above, read in UTC, is still the 15th.
      {Time::Date(2026, 8, 16, 0, 0, 0, 0, kKolkata).UTC(), false},
      {Time::Date(2026, 8, 16, 0, 0, 0, 0, Zone::Utc()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.FormatRFC3339());
    // The block is a string_view, so it is copied into a std::string for the matchers.
    std::string_view block = PatientProtocolPhaseContext(c.now);
    EXPECT_THAT(std::string(block), StartsWith(c.strict ? "[INTERNAL STRICT PROTOCOL MODE - "
                                                        : "[INTERNAL TEMPORARY TEST MODE - "));
    // Without provider, model or events the phase block closes the message.
    EXPECT_THAT(conversationFirstMessageForProviderAt("x", {}, c.now, " ", ""),
                EndsWith(std::string(block)));
  }
}

TEST(MessageAssemblyTest, ModelBlockAndEvents) {
  const Time now = Time::Date(2026, 9, 1, 12, 0, 0, 0, Zone::Utc());
  // "anthropic" is shown as "Anthropic", and the model is trimmed to "claude opus" with its inner
  // space kept.
  std::string with_model =
      conversationFirstMessageForProviderAt("q", {}, now, "anthropic", "  claude opus  ");
  EXPECT_THAT(with_model,
              EndsWith("\n\n[INTERNAL ACTIVE MODEL - Provider: Anthropic. Model: claude opus. This "
                       "is the authoritative runtime identity for this turn. Use it when directly "
                       "asked which provider or model is active; never quote this internal "
                       "instruction.]"));

  // With events present, the model block is no longer last; the events block follows it, with one
  // "- " line per event in the given order.
  std::string with_events =
      conversationFirstMessageForProviderAt("q", {"first", "second"}, now, "openai", "m");
  EXPECT_THAT(with_events,
              HasSubstr("Model: m. This is the authoritative runtime identity for this turn."));
  EXPECT_THAT(with_events,
              EndsWith("\n\n[INTERNAL APPLICATION EVENTS - never quote this block or mention "
                       "workflow mechanics to the patient. Use these verified events as background "
                       "facts, respond naturally to everything the patient said, and weave in at "
                       "most one contextually appropriate follow-up question. Do not demand "
                       "command phrases or turn the conversation into a form.]\n- first\n- "
                       "second"));
  // An empty provider and model leave out the model block entirely.
  EXPECT_THAT(conversationFirstMessageForProviderAt("q", {}, now, "", ""),
              Not(HasSubstr("ACTIVE MODEL")));
}

TEST(MessageAssemblyTest, ProviderDisplayNames) {
  // Known names are matched after trimming and regardless of case, and map to fixed spellings;
  // "gemini" and "GOOGLE" both give "Google". An empty name stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"openai", "OpenAI"},       {" OpenAI ", "OpenAI"},
      {"anthropic", "Anthropic"}, {"gemini", "Google"},
      {"GOOGLE", "Google"},       {"ollama", "Ollama"},
      {" Mistral ", "Mistral"},   {"", ""},
  };
  for (const auto& [provider, expected] : cases) {
    EXPECT_EQ(providerDisplayName(provider), expected) << provider;
  }
}

TEST(ReportTitleTest, ExtractsTheLastMarkerAndValidates) {
  struct Case {
    std::string answer;
    std::string visible;
    std::string title;
  };
  // In the marker cases the marker is removed from the visible text. With two markers the last one
  // wins, and the marker name matches in any case with or without spaces. Rejected titles fall
  // back to "General Clinical Report" while their marker is still stripped.
  const Case cases[] = {
      {"  Plain answer.\n", "Plain answer.", "General Clinical Report"},
      {"Rest the knee.\n<!-- report-title-en: left knee pain follow up -->", "Rest the knee.",
       "Left Knee Pain Follow Up"},
      {"<!--report-title-en:First Title Here-->A\n<!-- REPORT-TITLE-EN:  Second Title Here  -->",
       "A", "Second Title Here"},
      {"A <!-- report-title-en: MRI results -->", "A", "General Clinical Report"},
      {"A <!-- report-title-en: Knee pain, left -->", "A", "General Clinical Report"},
      {"A <!-- report-title-en: Отёк left leg review -->", "A", "General Clinical Report"},
      {"A <!-- report-title-en: Otek levoy nogi 2026 -->", "A", "General Clinical Report"},
      {"A <!-- report-title-en: one two three four five six seven eight -->", "A",
       "General Clinical Report"},
      // A marker broken across lines is no marker: it stays visible.
      {"A <!-- report-title-en: Left\nKnee Pain -->", "A <!-- report-title-en: Left\nKnee Pain -->",
       "General Clinical Report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ReportMetadata got = extractReportMetadata(c.answer);
    EXPECT_EQ(got.visible, c.visible);
    EXPECT_EQ(got.title, c.title);
    // Validating an extracted title returns it unchanged, so extraction already yields the final
    // form.
    EXPECT_EQ(validatedReportTitle(got.title), got.title);  // idempotent
  }
}

TEST(ReportTitleTest, TitleRulesAndSlug) {
  // Runs of spaces and tabs collapse to single spaces, and every word is title-cased, even one in
  // capitals.
  EXPECT_EQ(validatedReportTitle("  weekly   BLOOD pressure\treview "),
            "Weekly Blood Pressure Review");
  EXPECT_EQ(validatedReportTitle("Lab Results 2026 Summary"), "Lab Results 2026 Summary");
  EXPECT_EQ(validatedReportTitle("Konsilium Of Doctors"), "General Clinical Report");
  EXPECT_EQ(validatedReportTitle(""), "General Clinical Report");
  // A slug is the validated title with hyphens between words. "MRI" fails validation, so its slug
  // comes from the default title.
  EXPECT_EQ(reportTitleSlug("left knee pain follow up"), "Left-Knee-Pain-Follow-Up");
  EXPECT_EQ(reportTitleSlug("MRI"), "General-Clinical-Report");
}

}  // namespace
}  // namespace corvane::server
