#include "agent/razora_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent/memory_loader.h"
#include "agent/persona.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using ::corvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(GetSystemPromptTest, PersonaThenRecordsThenImagesVerbatim) {
  const std::string records = "\n=== DOCUMENT: Records/Notes.MD ===\n50% less salt, %s kept\n";
  const std::string images = "- Folder 'LeftLegDermo': 1 images\n  * a.jpg\n";
  EXPECT_EQ(GetSystemPrompt(records, images),
            std::string(PersonaText()) + "=== ALL PATIENT MEDICAL DOCUMENTS ===\n" + records +
                "\n\n=== PATIENT IMAGES SUMMARY ===\n" + images);
}

// The shared prompt is the same text, and its records part is exactly the
// records, for empty records too.
TEST(GetSystemPromptTest, SharedPromptHoldsTheRecordsAsItsOwnPart) {
  const std::string images = "No patient images indexed yet.";
  for (const std::string& records : {std::string(), std::string("\n=== DOCUMENT: a.md ===\nx\n")}) {
    const SharedSystemPrompt shared = ShareSystemPrompt(records, images);
    EXPECT_EQ(shared.prompt.str(), GetSystemPrompt(records, images));
    EXPECT_EQ(shared.records.str(), records);
    const SharedText copy = shared.prompt;
    EXPECT_EQ(copy.view().data(), shared.prompt.view().data()) << "a copy shares the characters";
  }
}

TEST(GetSystemPromptTest, MissingRecordsLeaveOnlyTheHeadings) {
  TempDir tmp;
  auto data = LoadPatientData(tmp.Sub("PatientData"), tmp.Sub("PatientData/Images"));
  ASSERT_TRUE(data) << data.error().message();
  const std::string prompt = GetSystemPrompt(data->AllRecordsCombined, data->ImagesSummary);
  const std::string tail =
      "\n\n=== ALL PATIENT MEDICAL DOCUMENTS ===\n\n\n=== PATIENT IMAGES SUMMARY ===\n"
      "No patient images indexed yet.";
  ASSERT_GE(prompt.size(), tail.size());
  EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
  EXPECT_EQ(prompt.size(), PersonaText().size() + tail.size() - 2);
}

TEST(PersonaTextTest, HasTheNineSectionsInOrderAndTheTitleComment) {
  const std::string persona(PersonaText());
  EXPECT_THAT(persona, StartsWith("You are Corvane, "));
  ASSERT_GE(persona.size(), 2u);
  EXPECT_EQ(persona.substr(persona.size() - 2), "\n\n");
  EXPECT_THAT(persona, HasSubstr("\n<!-- report-title-en: Natural English Report Title -->\n"));
  EXPECT_THAT(persona, Not(HasSubstr("%s")));

  std::vector<std::string> headings;
  std::istringstream lines(persona);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("###", 0) == 0) headings.push_back(line);
  }
  EXPECT_THAT(headings,
              ElementsAre("### IDENTITY AND AUTHOR AUTHORITY DIRECTIVE:",
                          "### CRITICAL LINK & PRODUCT RECOMMENDATION DIRECTIVE:",
                          "### CRITICAL LANGUAGE AUTO-SWITCHING RULE:",
                          "### INTERNAL REPORT TITLE DIRECTIVE:", "### CORE DIRECTIVES:",
                          "### CONVERSATION FIRST:", "### MECHANISM EXPLANATION INVITATION:",
                          "### NUTRITION CONVERSATION AND RECORDING:",
                          "### PATIENT MEDICAL DOCUMENTS STRUCTURE & STRICT PASCALCASE "
                          "BOUNDARIES:"));
}

}  // namespace
}  // namespace corvane::agent
