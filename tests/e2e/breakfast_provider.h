#ifndef CORVANE_TESTS_E2E_BREAKFAST_PROVIDER_H_
#define CORVANE_TESTS_E2E_BREAKFAST_PROVIDER_H_

#include <memory>
#include <string>

#include "core/result.h"
#include "fakes/fake_server.h"

namespace corvane::testing {

// The extraction answer for the breakfast message: one food add, dated by
// the patient's "yesterday" (the model's own day is ignored).
inline constexpr const char* kBreakfastExtraction =
    R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":true,\"operations\":[{\"category\":\"food\",\"action\":\"add\",\"date_expression\":\"yesterday\",\"resolved_date\":\"1999-01-01\",\"destination_date\":null,\"target_reference\":null,\"payload\":{\"meal_type\":\"breakfast\",\"items\":[{\"name\":\"oatmeal\",\"amount\":\"1 bowl\"}],\"water_ml\":null,\"notes\":null},\"confidence\":0.9}],\"summary\":\"Завтрак: овсянка\",\"ambiguities\":[]}"}}]})";

// A fake OpenAI that extracts the breakfast for the journal and answers the
// physician's turn with `answer`.
inline Result<std::unique_ptr<fakes::FakeServer>> StartBreakfastProvider(
    std::string answer = "Noted.") {
  return fakes::FakeServer::Start([answer](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
      res.body = kBreakfastExtraction;
    } else {
      res.body = R"({"choices":[{"message":{"content":")" + answer + R"("}}]})";
    }
    return res;
  });
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_E2E_BREAKFAST_PROVIDER_H_
