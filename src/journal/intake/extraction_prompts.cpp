/*
 * Builds the system prompts for the two model extraction requests. operationSystemPrompt joins
 * fixed instruction text around the reference moment, which it states three ways: its RFC 3339
 * form, its zone's name and its bare UTC offset from OffsetText. ClassificationPrompt returns one
 * fixed literal and names no reference time and no contract version.
 */
#include "journal/intake/extraction_prompts.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::journal::intake {
namespace {

// "+03:00", "-05:30", "+00:00": the offset alone, never "Z".
std::string OffsetText(const Time& t) {
  // The code treats the offset as seconds: dividing the magnitude by 60 gives whole minutes, and
  // the sign is kept apart so that abs works on the magnitude alone.
  const int offset = t.Offset();
  // Example: -19800 gives 330 minutes, printed "-05:30"; 10800 gives 180, printed "+03:00"; zero
  // is not negative, so it prints "+00:00". Seconds left over after whole minutes are dropped.
  const int minutes = std::abs(offset) / 60;
  // Sixteen bytes hold the six characters and the terminator with room to spare, and snprintf
  // truncates rather than overflows.
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace

// The contract version goes in first, so the prompt itself names the contract its answer follows.
// The reference is the moment the message arrived, so relative words resolve against the patient's
// local day.
std::string operationSystemPrompt(const Time& reference) {
  std::string prompt;
  prompt += "You are the fixed journal-operation parser inside Corvane, contract ";
  prompt += kContractVersion;
  prompt +=
      ".\n"
      "Return only the strict JSON object of the response schema. Never claim persistence and "
      "never invent an entry identifier.\n"
      "\n"
      "Patient-local reference timestamp: ";
  prompt += reference.FormatRFC3339();
  prompt += " (time zone ";
  prompt += reference.zone().name();
  prompt += ", UTC offset ";
  // The bare offset is given alongside the RFC 3339 text, which carries the offset as well, and
  // alongside the zone name.
  prompt += OffsetText(reference);
  // The worked rules use a fixed reference rather than `reference`, so their expected days stay
  // the same whatever day the message arrives. resolved_date is called advisory, in line with
  // ExtractedOperation's note that validation replaces it with a locally computed day.
  prompt +=
      "). The event day is independent of the day the message was received.\n"
      "\n"
      "Operation semantics:\n"
      "- add: a new event or an explicitly additional item.\n"
      "- replace: replaces a prior entry or value; \"not X but Y\" is not additive.\n"
      "- correct: amends a property of an existing event, keeping its identity and audit "
      "chain.\n"
      "- cancel: marks a reported item or event as not consumed, not taken or not occurred.\n"
      "- move: removes the effective item or event from its old day and creates it on "
      "another day.\n"
      "\n"
      "Return one operation for every combination of category, day and action. Preserve exact "
      "quantities. Never infer a body measurement the patient did not report. Put unresolved "
      "date wording into date_expression and report an ambiguity instead of choosing "
      "silently. target_reference is semantic only; never fabricate "
      "identifiers.\n"
      "\n"
      "For correct: whenever the earlier entry is among the effective candidates, "
      "return the complete corrected payload, keeping every unchanged field and item. Never "
      "reduce a rich entry to the one field mentioned.\n"
      "\n"
      "Rules, shown against the reference 2026-08-23T09:00:00+00:00:\n"
      "1. \"today\", \"yesterday\" and \"the day before yesterday\" resolve to 2026-08-23, "
      "2026-08-22 and 2026-08-21.\n"
      "2. \"21 August\" resolves to 2026-08-21.\n"
      "3. Food on two days gives two add operations.\n"
      "4. Wording such as \"also\" or \"another\" means add, never replace.\n"
      "5. \"It was 250 g, not 100 g\" is a replace with a semantic target_reference.\n"
      "6. \"The amount was right, but it was cooked\" is a correct.\n"
      "7. \"Remove the apple, I did not eat it\" is a cancel.\n"
      "8. \"Move it from yesterday to 21 August\" is a move: resolved_date is the old day, "
      "destination_date the new one.\n"
      "9. Several contradictory quantities without a clear final one give an ambiguity and no "
      "automatic choice.\n"
      "10. A correction without enough detail to find its target gives an ambiguity.\n"
      "11. A question or hypothetical without a reported event gives relevant false and no "
      "operations.\n"
      "\n"
      "resolved_date is advisory, \"YYYY-MM-DD\" or null: the application recomputes relative "
      "days. summary is a concise Russian description of the proposed journal "
      "changes.\n";
  // A new string on each call; it depends only on reference and the constant text.
  return prompt;
}

// Returns a view of a string literal, so the view stays valid after the call returns.
std::string_view ClassificationPrompt() {
  return "Classify the patient's message for a personal medical journal. Answer category "
         "\"none\" with an empty parsed object for questions, greetings, commands, discussion, "
         "hypothetical examples, corrections without a new patient event and any other text "
         "that should not become a medical record. Choose a medical category only for a "
         "concrete personal event, intake, observation, measurement, result, medication or "
         "visit. Give the source language of the message as an ISO 639-1 code (two letters). Write "
         "every value inside parsed "
         "in natural English, whatever the input language. Keep quantities and medical values "
         "exactly as stated and never infer an unreported number. Return only the structured "
         "response.";
}

}  // namespace corvane::journal::intake
