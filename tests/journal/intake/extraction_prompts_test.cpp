#include "journal/intake/extraction_prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/categories.h"
#include "journal/intake/openai_extractor_fixture.h"
#include "journal/intake/response_schemas.h"
#include "journal/intake/schemas.h"
#include "support/scoped_env.h"

namespace corvane::journal::intake {
namespace {

TEST(OperationPromptTest, FixedOffsetReferenceFillsPlaceholders) {
  const std::string prompt = operationSystemPrompt(Reference());
  EXPECT_THAT(prompt, HasSubstr("contract voice-journal-operations/1."));
  EXPECT_THAT(prompt, HasSubstr("2026-08-23T12:00:00+03:00 (time zone MSK, UTC offset +03:00)"));

  // The listed content, in its order.
  const std::vector<std::string> in_order = {
      "voice-journal-operations/1",
      "Never claim",
      "never invent an entry identifier",
      "2026-08-23T12:00:00+03:00",
      "independent of the day the message was received",
      "- add:",
      "- replace:",
      "- correct:",
      "- cancel:",
      "- move:",
      "one operation for every combination of category, day and action",
      "Never infer a body measurement",
      "date_expression",
      "never fabricate identifiers",
      "complete corrected payload",
      "2026-08-23T09:00:00+00:00",
      "1. ",
      "11. ",
      "resolved_date is advisory",
      "concise Russian description",
  };
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const std::size_t found = prompt.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
  // Sized as the text it stands for (about 2,380 bytes).
  EXPECT_GT(prompt.size(), 2200u);
  EXPECT_LT(prompt.size(), 2600u);
}

TEST(OperationPromptTest, UtcAndNegativeOffsets) {
  const Time utc = Time::Date(2026, 1, 2, 3, 4, 5, 600'000'000, Zone::Utc());
  EXPECT_THAT(operationSystemPrompt(utc),
              HasSubstr("2026-01-02T03:04:05Z (time zone UTC, UTC offset +00:00)"));
  const Time newfoundland = Time::Date(2026, 1, 2, 3, 4, 5, 0, Zone::Fixed(-(3 * 3600 + 1800)));
  EXPECT_THAT(operationSystemPrompt(newfoundland),
              HasSubstr("2026-01-02T03:04:05-03:30 (time zone , UTC offset -03:30)"));
}

// Points the machine zone at a fixed POSIX rule for one test.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~ScopedLocalZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

TEST(OperationPromptTest, LocalReferenceIsNamedLocal) {
  ScopedLocalZone zone("XYZ-3");
  const Time reference = Time::Date(2026, 8, 23, 12, 0, 0, 0, Zone::Local());
  EXPECT_THAT(operationSystemPrompt(reference),
              HasSubstr("2026-08-23T12:00:00+03:00 (time zone Local, UTC offset +03:00)"));
}

TEST(ClassificationPromptTest, CarriesItsInstructions) {
  const std::string_view prompt = ClassificationPrompt();
  for (const char* part :
       {"personal medical journal", "\"none\" with an empty parsed object", "hypothetical examples",
        "concrete personal event", "ISO 639-1", "natural English",
        "never infer an unreported number", "Return only the structured response."}) {
    EXPECT_THAT(std::string(prompt), HasSubstr(part));
  }
  EXPECT_GT(prompt.size(), 600u);
  EXPECT_LT(prompt.size(), 800u);
}

}  // namespace
}  // namespace corvane::journal::intake
