/*
 * Pins down the manager's text and normalization rules with table-driven cases. Three word-list
 * predicates classify a user's reply. One rule decides which extraction errors are worth retrying.
 * NormalizeForNonBlockingCommit gives undated operations a day and writes the extraction's
 * ambiguities into each JSON-object payload as an "unknown" list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/sha256.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/manager/manager.h"
#include "support/temp_dir.h"

namespace corvane::journal::manager {
namespace {

// Whitespace and letter case are ignored, and words match whole: "no" is declined but "nothing" is
// not, and "данные" does not count as "да". A bare refusal is declined, but the same word followed
// by content ("нет, 300") is an answer instead. A short quantity such as "2 яйца" is an answer,
// but adding more words drops it, and the empty string is false for all three.
TEST(JournalWordListsTest, Table) {
  struct Case {
    const char* text;
    bool continuation;
    bool declined;
    bool answered;
  } cases[] = {
      {"  Запиши суп  ", true, false, false},
      {"Я УЖЕ ГОВОРИЛ про обед", true, false, false},
      {"исправь на 300", true, false, false},
      {"имею в виду 200 грамм", true, false, true},
      {"не знаю", false, true, false},
      {"Не помню точно", false, true, false},
      {"оставь Unknown", false, true, false},
      {"НЕТ", false, true, false},
      {" no ", false, true, false},
      {"nothing", false, false, false},
      {"нет, 300", false, false, true},
      {"нет больше ничего", false, false, true},
      {"Да", false, false, true},
      {"да, 200 грамм", false, false, true},
      {"данные анализов", false, false, false},
      {"верно", false, false, true},
      {"Уточняю: суп", true, false, true},
      {"2 яйца", false, false, true},
      {"200 г гречки", false, false, true},
      {"2 яйца и хлеб утром", false, false, false},
      {"какая погода завтра", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(likelyJournalContinuation(c.text), c.continuation) << c.text;
    EXPECT_EQ(clarificationDeclined(c.text), c.declined) << c.text;
    EXPECT_EQ(clarificationAnswered(c.text), c.answered) << c.text;
  }
}

// No error is never retried. Failures where the model returned nothing, or JSON that would not
// decode or validate, are retried. Configuration errors, a bare extraction failure and a bad field
// value are not.
TEST(JournalWordListsTest, RetryableExtractionFailures) {
  struct Case {
    std::optional<Error> error;
    bool retry;
  } cases[] = {
      {std::nullopt, false},
      {Error("relevant journal input returned no operations"), true},
      {Error("decode structured journal operations: unexpected end of JSON input"), true},
      {Error("validate operation 0: food payload is invalid JSON"), true},
      {Error("operation 1 Payload: invalid character"), true},
      {Error("journal operation extraction failed"), false},
      {Error("OPENAI_API_KEY is not configured"), false},
      {Error("invalid food meal_type"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldRetryJournalExtraction(c.error), c.retry)
        << (c.error ? c.error->message() : "no error");
  }
}

TEST(NormalizeForNonBlockingCommitTest, NotesGrowAcrossOperations) {
  // At 00:30 in UTC+3 the UTC date is still 2026-08-22, so the expected "2026-08-23" below shows
  // the message day is taken in the time's own zone.
  const Time now = Time::Date(2026, 8, 23, 0, 30, 0, 0, Zone::Fixed(3 * 3600));
  intake::OperationExtraction extraction;
  extraction.Ambiguities = std::vector<intake::Ambiguity>{{"amount", "Сколько?"}};
  auto op = [](std::optional<std::string> day, std::string payload) {
    intake::ExtractedOperation o;
    o.ResolvedDate = std::move(day);
    o.Payload.text = std::move(payload);
    return o;
  };
  // The payloads are an object that already has "unknown", an undated object, an empty date with
  // empty text, a JSON array, broken JSON and JSON null.
  extraction.Operations = {
      op("2026-08-20", R"({"b":1,"unknown":"old","a":2})"),
      op(std::nullopt, R"({"z":true})"),
      op("", ""),
      op("2026-08-21", "[1,2]"),
      op("2026-08-21", "{not json"),
      op(std::nullopt, "null"),
  };
  const std::string amount = R"({"code":"amount","question":"Сколько?"})";
  const std::string date =
      R"({"code":"event_date","question":"Дата события не была указана однозначно; )"
      R"(использована дата сообщения."})";

  NormalizeForNonBlockingCommit(&extraction, now);

  const auto& ops = extraction.Operations;
  // The old "unknown" string is replaced by the ambiguity list in the same key position, and the
  // other keys are not re-sorted.
  EXPECT_EQ(ops[0].Payload.text, R"({"b":1,"unknown":[)" + amount + R"(],"a":2})");
  EXPECT_EQ(ops[1].ResolvedDate, "2026-08-23");
  // An undated object gets the extraction's ambiguity first and then the event_date note.
  EXPECT_EQ(ops[1].Payload.text, R"({"z":true,"unknown":[)" + amount + "," + date + "]}");
  // An empty date string counts as undated, while empty, array, broken and null payloads stay
  // untouched.
  EXPECT_EQ(ops[2].ResolvedDate, "2026-08-23");
  EXPECT_EQ(ops[2].Payload.text, "");
  EXPECT_EQ(ops[3].Payload.text, "[1,2]");
  EXPECT_EQ(ops[4].Payload.text, "{not json");
  EXPECT_EQ(ops[5].ResolvedDate, "2026-08-23");
  EXPECT_EQ(ops[5].Payload.text, "null");
  // The extraction's own ambiguity list is left as it was.
  EXPECT_EQ(extraction.Ambiguities, (std::vector<intake::Ambiguity>{{"amount", "Сколько?"}}));

  // A null extraction must return without crashing.
  NormalizeForNonBlockingCommit(nullptr, now);
}

TEST(NormalizeForNonBlockingCommitTest, UndatedCorrectionTakesTheDayOfWhatItCorrects) {
  // "Soup for lunch yesterday, no wait, I did not eat it": the cancel names
  // no day of its own.
  const Time now = Time::Date(2026, 8, 23, 9, 0, 0, 0, Zone::Fixed(3 * 3600));
  // Only non-add operations get a TargetReference naming the item, and that is what ties a cancel
  // to an earlier add.
  auto op = [](std::string action, std::optional<std::string> day, std::string item) {
    intake::ExtractedOperation o;
    o.Category = "food";
    o.Action = std::move(action);
    o.ResolvedDate = std::move(day);
    o.Payload.text = R"({"meal_type":"lunch","items":[{"name":")" + item + R"(","amount":null}]})";
    if (o.Action != "add")
      o.TargetReference = intake::TargetReference{"food", std::nullopt, item, "lunch"};
    return o;
  };
  intake::OperationExtraction extraction;
  extraction.Operations = {op("add", "2026-08-22", "soup"), op("cancel", std::nullopt, "soup"),
                           op("cancel", std::nullopt, "bread")};
  NormalizeForNonBlockingCommit(&extraction, now);
  // The soup cancel borrows 2026-08-22 from the soup add, and with its day known it gets no notes;
  // a null amount alone adds none.
  EXPECT_EQ(extraction.Operations[1].ResolvedDate, "2026-08-22");
  EXPECT_EQ(extraction.Operations[1].Payload.text.find("unknown"), std::string::npos);
  // Nothing earlier in the message is bread: the message's own day, noted.
  EXPECT_EQ(extraction.Operations[2].ResolvedDate, "2026-08-23");
  EXPECT_NE(extraction.Operations[2].Payload.text.find("event_date"), std::string::npos);
}

}  // namespace
}  // namespace corvane::journal::manager
