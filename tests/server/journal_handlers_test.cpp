#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/store.h"
#include "journal/ledger/transaction_store.h"
#include "journal/manager/manager.h"
#include "server/local_request.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using journal::intake::ExtractedOperation;
using journal::intake::OperationExtraction;

// Answers the model calls from queues.
class ScriptedExtractor : public journal::intake::Extractor,
                          public journal::intake::OperationExtractor {
 public:
  Result<journal::files::Extraction> Extract(const Context&, std::string_view) override {
    if (extractions.empty()) return Error("no scripted extraction");
    journal::files::Extraction next = extractions.front();
    extractions.pop_front();
    return next;
  }
  Result<OperationExtraction> ExtractOperations(const Context&, std::string_view, const Time&,
                                                std::string_view) override {
    if (answers.empty()) return Error("no scripted answer");
    OperationExtraction next = answers.front();
    answers.pop_front();
    return next;
  }

  std::deque<journal::files::Extraction> extractions;
  std::deque<OperationExtraction> answers;
};

const char* const kOatmeal =
    R"({"items":[{"amount":"1 bowl","name":"oatmeal"}],"meal_type":"breakfast","notes":null,"water_ml":null})";

ExtractedOperation FoodOp(const char* action, const char* payload) {
  ExtractedOperation op;
  op.Category = "food";
  op.Action = action;
  op.DateExpression = "today";
  op.ResolvedDate = "2026-08-20";
  op.Payload.text = payload;
  op.Confidence = 0.9;
  if (std::string_view(action) != "add") {
    op.TargetReference =
        journal::intake::TargetReference{"food", std::nullopt, "oatmeal", std::nullopt};
  }
  return op;
}

OperationExtraction Extraction(std::vector<ExtractedOperation> operations) {
  OperationExtraction extraction;
  extraction.Language = "ru";
  extraction.Relevant = true;
  extraction.Operations = std::move(operations);
  extraction.Summary = "Завтрак: овсянка";
  return extraction;
}

struct ErrorCase {
  const char* name;
  const char* method;
  std::string body;
  int status;
  std::string text;
};

class JournalHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = journal::ledger::OpenTransactionStore(dir_.Sub("journal/Journals.sqlite"));
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    UseManager(store_);
    options_.port = kLocalTestPort;
  }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
  }

  // The service as the options stand now; tests change them between calls.
  Server server() const { return Server(options_); }

  HttpResponse Call(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    HttpRequest req = LocalRequest(method, path, body);
    return server().Handle(req);
  }

  // A pending draft of one breakfast, created the way older versions did.
  std::string Draft(std::vector<ExtractedOperation> operations = {FoodOp("add", kOatmeal)}) {
    const std::string n = std::to_string(++drafts_);
    const journal::ledger::RawIntake intake{"intake-" + n, now_,      "user_text",
                                            "ru",          "овсянка", std::string(64, 'a')};
    EXPECT_TRUE(store_->SaveRawIntake(ctx_, intake));
    now_ = now_.Add(std::chrono::minutes(1));
    EXPECT_TRUE(store_->SaveDraft(ctx_, "tx-" + n, intake.ID, Extraction(operations), now_));
    return "tx-" + n;
  }

  void ExpectError(const ErrorCase& c, const std::string& path) {
    SCOPED_TRACE(c.name);
    HttpResponse res = Call(c.method, path, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.text + "\n");
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  }

  void ExpectJSON(const HttpResponse& res, const std::string& json) {
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, json + "\n");
  }

  std::string StoredReceipt(const std::string& tx) {
    // Committing a committed transaction hands back its receipt unchanged.
    auto receipt = store_->CommitDraft(ctx_, tx, now_);
    EXPECT_TRUE(receipt) << receipt.error().message();
    return receipt ? json::Encode(receipt->ToJson()) : "";
  }

  TempDir dir_;
  const Context ctx_ = Context::Background();
  Time now_ = Time::Date(2026, 8, 20, 9, 0, 0, 0, Zone::Fixed(3 * 3600));
  std::shared_ptr<journal::ledger::TransactionStore> store_;
  std::shared_ptr<ScriptedExtractor> extractor_ = std::make_shared<ScriptedExtractor>();
  // A manager over `store` (none: the older path) serving the page.
  void UseManager(std::shared_ptr<journal::ledger::TransactionStore> store) {
    journal::manager::ManagerOptions options;
    options.BaseDir = journals_;
    manager_ = std::make_shared<journal::manager::Manager>(extractor_, std::move(store), nullptr,
                                                           std::move(options));
    options_.Journal = manager_;
  }

  std::string journals_ = dir_.Sub("journals");
  std::shared_ptr<journal::manager::Manager> manager_;
  ServerOptions options_;
  int drafts_ = 0;
};

const std::string kEmptyReceipt =
    R"({"id":"","transaction_id":"","committed_at":"0001-01-01T00:00:00Z","operation_count":0,"entry_ids":null,"effective_dates":null})";

TEST_F(JournalHandlersTest, ConfirmRefusals) {
  const ErrorCase with_manager[] = {
      {"not POST", "GET", "", 405, "Method not allowed"},
      {"not JSON", "POST", "{token", 400, "Invalid confirmation"},
      {"no token", "POST", R"({"approved":true})", 400, "Invalid confirmation"},
      {"blank token", "POST", "{\"token\":\" \\t \"}", 400, "Invalid confirmation"},
      {"token not text", "POST", R"({"token":7})", 400, "Invalid confirmation"},
      {"approved not boolean", "POST", R"({"token":"tx-1","approved":"yes"})", 400,
       "Invalid confirmation"},
      {"unknown token", "POST", R"({"token":"tx-9","approved":true})", 404,
       "Confirmation is no longer available"},
      {"unknown token declined", "POST", R"({"token":"tx-9"})", 404,
       "Confirmation is no longer available"},
  };
  for (const ErrorCase& c : with_manager) ExpectError(c, "/api/journal/confirm");

  options_.Journal = nullptr;
  ExpectError(
      {"no journal", "POST", R"({"token":"tx-1","approved":true})", 405, "Method not allowed"},
      "/api/journal/confirm");
}

TEST_F(JournalHandlersTest, ConfirmCommitsWithCapitalisedKeys) {
  const std::string tx = Draft();
  HttpResponse res = Call("POST", "/api/journal/confirm",
                          R"({"Token":")" + tx + R"(","Approved":true} trailing words)");
  ExpectJSON(res, R"({"receipt":)" + StoredReceipt(tx) + R"(,"saved":true,"status":"ok"})");
  EXPECT_NE(ReadTextFile(journals_ + "/food/2026-08-20.jsonl").find(tx), std::string::npos);
}

TEST_F(JournalHandlersTest, ConfirmDeclinedCancelsOnce) {
  const std::string tx = Draft();
  const std::string body = R"({"token":")" + tx + R"(","approved":false})";
  ExpectJSON(Call("POST", "/api/journal/confirm", body),
             R"({"receipt":)" + kEmptyReceipt + R"(,"saved":false,"status":"ok"})");
  ExpectError({"decided already", "POST", body, 404, "Confirmation is no longer available"},
              "/api/journal/confirm");
}

TEST_F(JournalHandlersTest, ConfirmWithoutStoreUsesWaitingLabResults) {
  UseManager(nullptr);
  const journal::files::Extraction lab{
      "ru",
      "lab_results",
      {R"({"test_name":"ferritin","value":12,"unit":"ng/ml","reference_range":null,"flag":"low"})"}};
  extractor_->extractions = {lab, lab};
  auto kept = manager_->Process(ctx_, "ферритин 12", "user_text");
  auto declined = manager_->Process(ctx_, "ферритин 12", "user_text");
  ASSERT_TRUE(kept && declined);

  const std::string approve = R"({"token":")" + kept->PendingToken + R"(","approved":true})";
  ExpectJSON(Call("POST", "/api/journal/confirm", approve),
             R"({"category":"lab_results","saved":true,"status":"ok"})");
  ExpectJSON(Call("POST", "/api/journal/confirm", R"({"token":")" + declined->PendingToken + "\"}"),
             R"({"category":"lab_results","saved":false,"status":"ok"})");
  ExpectError({"decided already", "POST", approve, 404, "Confirmation is no longer available"},
              "/api/journal/confirm");
}

TEST_F(JournalHandlersTest, DraftsNeedTheTransactionStoreForEveryMethod) {
  const auto unavailable = [](const char* method) {
    return ErrorCase{method, method, R"({"token":"tx-1","action":"cancel"})", 503,
                     "Journal transactions unavailable"};
  };
  options_.Journal = nullptr;
  for (const char* method : {"GET", "POST", "DELETE"}) {
    ExpectError(unavailable(method), "/api/journal/drafts");
  }
  options_.Journal = std::make_shared<journal::manager::Manager>(
      nullptr, nullptr, nullptr, journal::manager::ManagerOptions{});
  ExpectError(unavailable("DELETE"), "/api/journal/drafts");
}

TEST_F(JournalHandlersTest, DraftsRefusals) {
  const ErrorCase cases[] = {
      {"DELETE", "DELETE", "", 405, "Method not allowed"},
      {"PUT", "PUT", R"({"token":"tx-1","action":"cancel"})", 405, "Method not allowed"},
      {"not JSON", "POST", "[", 400, "Invalid draft request"},
      {"blank token", "POST", R"({"token":"  ","action":"cancel"})", 400, "Invalid draft request"},
      {"action not text", "POST", R"({"token":"tx-1","action":1})", 400, "Invalid draft request"},
      {"action is case-sensitive", "POST", R"({"token":"tx-1","action":"Confirm"})", 400,
       "Unknown draft action"},
      {"no action", "POST", R"({"token":"tx-1"})", 400, "Unknown draft action"},
      {"cancel unknown", "POST", R"({"token":"tx-9","action":"cancel"})", 409,
       "Draft cancellation failed"},
      {"confirm unknown", "POST", R"({"token":"tx-9","action":"confirm"})", 409,
       "load pending journal transaction: sql: no rows in result set"},
      {"correct unknown", "POST", R"({"token":"tx-9","action":"correct","correction":"x"})", 409,
       "sql: no rows in result set"},
  };
  for (const ErrorCase& c : cases) ExpectError(c, "/api/journal/drafts");
}

TEST_F(JournalHandlersTest, DraftsListOldestFirstOrNull) {
  ExpectJSON(Call("GET", "/api/journal/drafts"), R"({"drafts":null})");

  Draft();
  Draft({FoodOp("add", kOatmeal), FoodOp("add", R"({"items":[]})")});
  auto drafts = store_->PendingDraftRecords(ctx_);
  ASSERT_TRUE(drafts && drafts->size() == 2);
  EXPECT_EQ((*drafts)[0].TransactionID, "tx-1");
  ExpectJSON(Call("GET", "/api/journal/drafts"), R"({"drafts":[)" +
                                                     json::Encode((*drafts)[0].ToJson()) + "," +
                                                     json::Encode((*drafts)[1].ToJson()) + "]}");

  // One draft that cannot be read spoils the list.
  {
    sql::Lease lease = store_->DB()->Acquire();
    ASSERT_TRUE(lease.Execute(
        "UPDATE journal_drafts SET extraction_json = '{' WHERE transaction_id = 'tx-2'"));
  }
  ExpectError({"unreadable draft", "GET", "", 500, "Could not load drafts"}, "/api/journal/drafts");
}

TEST_F(JournalHandlersTest, DraftsConfirmCancelAndCorrect) {
  const std::string cancelled = Draft();
  const std::string confirmed = Draft();
  const std::string corrected = Draft();
  const auto request = [](const std::string& tx, const char* action) {
    return R"({"Token":")" + tx + R"(","Action":")" + action +
           R"(","Correction":"200 g","Source":"voice"})";
  };

  ExpectJSON(Call("POST", "/api/journal/drafts", request(cancelled, "cancel")),
             R"({"cancelled":true})");
  ExpectError(
      {"cancelled twice", "POST", request(cancelled, "cancel"), 409, "Draft cancellation failed"},
      "/api/journal/drafts");
  // A decided draft answers with the store's own words.
  auto refusal = manager_->ConfirmTransaction(ctx_, cancelled, true);
  ASSERT_FALSE(refusal);
  ExpectError({"confirm after cancel", "POST", request(cancelled, "confirm"), 409,
               refusal.error().message()},
              "/api/journal/drafts");

  HttpResponse res = Call("POST", "/api/journal/drafts", request(confirmed, "confirm"));
  ExpectJSON(res, R"({"receipt":)" + StoredReceipt(confirmed) + R"(,"saved":true})");

  extractor_->answers.push_back(
      Extraction({FoodOp("correct", R"({"items":[{"name":"oatmeal","amount":"200 g"}]})")}));
  res = Call("POST", "/api/journal/drafts", request(corrected, "correct"));
  auto draft = store_->Draft(ctx_, corrected);
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->Extraction.Operations.size(), 1u);
  EXPECT_EQ(
      draft->Extraction.Operations[0].Payload.text,
      R"({"items":[{"amount":"200 g","name":"oatmeal"}],"meal_type":"breakfast","notes":null,"water_ml":null})");
  ExpectJSON(res, R"({"draft":)" + json::Encode(draft->ToJson()) + "}");
}

ExtractedOperation DayOp(const char* category, const char* action, const char* day,
                         const char* payload) {
  ExtractedOperation op = FoodOp(action, payload);
  op.Category = category;
  op.ResolvedDate = day;
  if (op.TargetReference) op.TargetReference->Category = category;
  return op;
}

TEST_F(JournalHandlersTest, EntriesRefusals) {
  constexpr const char* kDayForm = "\"from\" must be a calendar day written YYYY-MM-DD";
  const ErrorCase cases[] = {
      {"no query", "GET", "", 400, "Give both \"from\" and \"to\" as days written YYYY-MM-DD"},
      {"no to", "GET", "from=2026-08-01", 400,
       "Give both \"from\" and \"to\" as days written YYYY-MM-DD"},
      {"empty from", "GET", "from=&to=2026-08-01", 400, kDayForm},
      {"one-digit month", "GET", "from=2026-8-01&to=2026-08-02", 400, kDayForm},
      {"no such day", "GET", "from=2026-02-29&to=2026-03-01", 400, kDayForm},
      {"month 13", "GET", "from=2026-13-01&to=2027-01-01", 400, kDayForm},
      {"a time too", "GET", "from=2026-08-01T00:00&to=2026-08-02", 400, kDayForm},
      {"blank before", "GET", "from=+2026-08-01&to=2026-08-02", 400, kDayForm},
      {"not a day", "GET", "from=2026-08-01&to=today", 400,
       "\"to\" must be a calendar day written YYYY-MM-DD"},
      {"reversed", "GET", "from=2026-08-02&to=2026-08-01", 400,
       "\"from\" must not be after \"to\""},
      {"367 days", "GET", "from=2023-01-01&to=2024-01-02", 400,
       "The range may span at most 366 days"},
      {"given twice", "GET", "from=2026-08-01&to=2026-08-02&from=2026-01-01", 400,
       "Invalid query: query parameter \"from\" is given twice"},
      {"bad escape", "GET", "from=2026-08-0%zz&to=2026-08-02", 400,
       "Invalid query: invalid URL escape \"%zz\""},
      {"POST", "POST", "from=2026-08-01&to=2026-08-01", 405, "Method not allowed"},
      {"HEAD", "HEAD", "from=2026-08-01&to=2026-08-01", 405, "Method not allowed"},
  };
  for (const ErrorCase& c : cases) {
    ExpectError({c.name, c.method, "", c.status, c.text}, "/api/journal/entries?" + c.body);
  }

  // The widest ranges taken: a leap year, and 366 days across a year's end;
  // escapes are read.
  for (const char* query : {"from=2024-01-01&to=2024-12-31", "from=2023-01-01&to=2024-01-01",
                            "from=2026%2D08%2D20&to=2026-08-20&other=x"}) {
    SCOPED_TRACE(query);
    ExpectJSON(Call("GET", std::string("/api/journal/entries?") + query), R"({"entries":[]})");
  }

  UseManager(nullptr);
  ExpectError({"no ledger", "GET", "", 503, "Journal transactions unavailable"},
              "/api/journal/entries?from=2026-08-01&to=2026-08-01");
}

TEST_F(JournalHandlersTest, EntriesListOnlyThoseInForceByDayAndTime) {
  constexpr const char* kWalk =
      R"({"type":"walk","duration_min":30,"intensity":null,"steps":null,"notes":null})";
  constexpr const char* kWeight =
      R"({"readings":[{"metric":"weight","value":72.4,"unit":"kg"}],"notes":null})";
  const auto commit = [&](std::vector<ExtractedOperation> operations) {
    const std::string tx = Draft(std::move(operations));
    now_ = now_.Add(std::chrono::minutes(1));
    auto receipt = store_->CommitDraft(ctx_, tx, now_);
    EXPECT_TRUE(receipt) << receipt.error().message();
    return receipt ? receipt->EntryIDs : std::vector<std::string>{};
  };
  // Committed out of day order; the breakfast is corrected, a walk is
  // cancelled, the dinner moves to the next day.
  const std::string weight = commit({DayOp("measurements", "add", "2026-08-19", kWeight)})[0];
  commit({FoodOp("add", kOatmeal)});
  commit({DayOp("activity", "add", "2026-08-19", kWalk)});
  const std::string corrected = commit({FoodOp("correct", R"({"notes":"with honey"})")})[0];
  ExtractedOperation cancel = DayOp("activity", "cancel", "2026-08-19", "");
  cancel.TargetReference = std::nullopt;
  commit({cancel});
  ExtractedOperation dinner =
      FoodOp("add", R"({"items":[],"meal_type":"dinner","notes":null,"water_ml":null})");
  dinner.ResolvedDate = "2026-08-18";
  commit({dinner});
  ExtractedOperation move = DayOp("food", "move", "2026-08-18", "");
  move.TargetReference->MealType = "dinner";
  move.TargetReference->Item = std::nullopt;
  move.DestinationDate = "2026-08-21";
  const std::string moved = commit({move})[0];
  // One message, two entries of one moment: they keep the message's order.
  const std::vector<std::string> late = commit({DayOp("measurements", "add", "2026-08-19", kWeight),
                                                DayOp("activity", "add", "2026-08-19", kWalk)});
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(late.size(), 2u);

  const auto ids_of = [&](const std::string& query) {
    HttpResponse res = Call("GET", "/api/journal/entries?" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<std::string> ids;
    auto reply = json::ParseDocument(res.body);
    if (reply) {
      for (const auto& entry : (*reply)["entries"]) ids.push_back(entry["id"].get<std::string>());
    }
    return ids;
  };
  EXPECT_EQ(ids_of("from=2026-08-18&to=2026-08-21"),
            (std::vector<std::string>{weight, late[0], late[1], corrected, moved}));
  EXPECT_EQ(ids_of("from=2026-08-20&to=2026-08-20"), std::vector<std::string>{corrected});
  EXPECT_TRUE(ids_of("from=2026-08-18&to=2026-08-18").empty());

  // The whole shape of one entry; a recording time that cannot be read is
  // null, and the entry stays listed.
  {
    sql::Lease lease = store_->DB()->Acquire();
    ASSERT_TRUE(
        lease.Execute("UPDATE journal_entries SET recorded_at = 'garbled' WHERE id = ?", moved));
  }
  ExpectJSON(
      Call("GET", "/api/journal/entries?from=2026-08-21&to=2026-08-21"),
      R"({"entries":[{"id":")" + moved +
          R"(","category":"food","day":"2026-08-21","time":null,"payload":{"items":[],"meal_type":"dinner","notes":null,"water_ml":null},"transaction_id":"tx-7"}]})");
  // Each commit takes two minutes of the clock: the fourth at 06:08 UTC.
  ExpectJSON(
      Call("GET", "/api/journal/entries?from=2026-08-20&to=2026-08-20"),
      R"({"entries":[{"id":")" + corrected +
          R"(","category":"food","day":"2026-08-20","time":"2026-08-20T06:08:00Z","payload":{"items":[{"amount":"1 bowl","name":"oatmeal"}],"meal_type":"breakfast","notes":"with honey","water_ml":null},"transaction_id":"tx-4"}]})");
}

// A message's copies follow its reply. An export asked for after the reply
// waits for them, so the download holds that message.
TEST_F(JournalHandlersTest, FHIRExportWaitsForTheCopiesOfAnsweredMessages) {
  struct HeldProjector : journal::manager::ReceiptProjector {
    Status ProjectReceipt(const Context&, const journal::ledger::JournalReceipt&) override {
      held.wait();
      projected = true;
      return OkStatus();
    }
    std::shared_future<void> held;
    std::atomic<bool> projected{false};
  };
  auto projector = std::make_shared<HeldProjector>();
  std::promise<void> release;
  projector->held = release.get_future().share();
  auto opened = fhir::OpenStore(dir_.Sub("fhir/ClinicalRecord.sqlite"));
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<fhir::Store> fhir = std::move(*opened);
  options_.fhir_store = fhir;
  journal::manager::ManagerOptions options;
  options.BaseDir = journals_;
  manager_ = std::make_shared<journal::manager::Manager>(extractor_, store_, projector,
                                                         std::move(options));
  options_.Journal = manager_;

  extractor_->answers.push_back(Extraction({FoodOp("add", kOatmeal)}));
  auto saved = manager_->Process(ctx_, "овсянка", "user_text");
  ASSERT_TRUE(saved && saved->Saved);

  std::future<HttpResponse> exported =
      std::async(std::launch::async, [&] { return Call("GET", "/api/export/fhir"); });
  EXPECT_EQ(exported.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  const HttpResponse res = exported.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(projector->projected);
  manager_.reset();
  options_.Journal = nullptr;
  EXPECT_TRUE(fhir->Close());
}

}  // namespace
}  // namespace corvane::server
