/*
 * Checks Manager::Process over the ledger store. A scripted model answers each message, and the
 * tests check commits, the raw intake row and audit line a message leaves, clarifications,
 * continuity of reports that failed, retries, routing to a local extractor, and the day-file and
 * projector copies made after the reply. Options put the journals and the intake audit in separate
 * folders and read the clock from the fixture's now_, so audit and day files are named after that
 * local day. The projectors used here either always fail, record each call, or hold each call, so
 * the tests can observe when copies are made, in what order, and how they are repaired.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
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
#include "journal/manager/scripted_model.h"
#include "support/temp_dir.h"

namespace corvane::journal::manager {
namespace {

using ::corvane::testing::ReadTextFile;

const char* const kSoup =
    R"({"meal_type":"lunch","items":[{"name":"soup","amount":"200 g"}],"water_ml":null,"notes":null})";
const char* const kWalk = R"({"type":"walk","duration_min":30})";

// Appended to the original text on the single retry that follows a structural failure.
const char* const kRecovery =
    "\n\nRecovery instruction: the previous structured extraction failed. If this reports a "
    "patient event, return at least one complete operation and preserve all stated facts. Use "
    "unknown metadata for unresolved values rather than omitting the event.";

// Records each receipt and then fails, so the projector copy stays owed while the day-file copy is
// still written.
class OfflineProjector : public ReceiptProjector {
 public:
  Status ProjectReceipt(const Context&, const ledger::JournalReceipt& receipt) override {
    projected.push_back(receipt.ID);
    return Error("fhir store offline");
  }
  std::vector<std::string> projected;
};

intake::Ambiguity Question(const std::string& code, const std::string& question) {
  return intake::Ambiguity{code, question};
}

// Relevant follows from whether there are operations, so Answer({}) is an irrelevant reply with an
// empty summary.
intake::OperationExtraction Answer(std::vector<intake::ExtractedOperation> operations,
                                   std::vector<intake::Ambiguity> ambiguities = {}) {
  intake::OperationExtraction extraction;
  extraction.Language = "ru";
  extraction.Relevant = !operations.empty();
  extraction.Operations = std::move(operations);
  extraction.Summary = extraction.Relevant ? "Записано." : "";
  extraction.Ambiguities = std::move(ambiguities);
  return extraction;
}

class ManagerProcessTest : public ledger::LedgerTest {
 protected:
  void SetUp() override {
    ledger::LedgerTest::SetUp();
    Build(nullptr);
  }

  // The lambda reads now_ at each call, so moving now_ between messages moves the manager's clock.
  ManagerOptions Options() {
    ManagerOptions options;
    options.BaseDir = journals_;
    options.IntakeAuditDir = audit_;
    options.Now = [this] { return now_; };
    return options;
  }

  // A manager over the fixture's store (which the fixture owns and closes)
  // with `projector`.
  void Build(std::shared_ptr<ReceiptProjector> projector) {
    manager_ = std::make_unique<Manager>(
        model_,
        std::shared_ptr<ledger::TransactionStore>(store_.get(), [](ledger::TransactionStore*) {}),
        std::move(projector), Options());
  }

  // Every message is sent as typed user text.
  Result<ProcessResult> Send(const std::string& text) {
    return manager_->Process(ctx_, text, "user_text");
  }

  // A committed message whose model answer asks one question; returns its
  // transaction id.
  std::string CommitWithQuestion(const std::string& text, const std::string& question) {
    model_->Script(
        {Answer({Op("food", "add", "2025-03-01", kSoup)}, {Question("amount", question)})});
    auto result = Send(text);
    // The open question does not hold back the commit, and the receipt's transaction is what later
    // answers refer to.
    EXPECT_TRUE(result && result->Saved && result->Receipt) << text;
    return result && result->Receipt ? result->Receipt->TransactionID : "";
  }

  // The outcome of each line of the day's intake audit file, as written.
  std::vector<std::string> AuditOutcomes() {
    std::vector<std::string> outcomes;
    for (const json::OrderedJson& line : AuditLines()) {
      outcomes.push_back(json::Encode(line.at("outcome")));
    }
    return outcomes;
  }
  // Parses the day's audit file one newline-terminated line at a time; text after the last newline
  // is never parsed.
  std::vector<json::OrderedJson> AuditLines() {
    const std::string text = ReadTextFile(audit_ + "/2025-03-01.jsonl");
    std::vector<json::OrderedJson> lines;
    std::size_t start = 0;
    // Each pass takes the text up to the next newline and then starts after it.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      auto line = json::ParseDocument(text.substr(start, end - start));
      EXPECT_TRUE(line) << line.error().message();
      if (line) lines.push_back(*line);
    }
    return lines;
  }

  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>();
  std::string journals_ = dir_.Sub("Journals");
  std::string audit_ = dir_.Sub("JournalIntake");
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerProcessTest, CommitsAtOnceAndRecordsTheIntake) {
  model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
  auto result = Send("На обед суп");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Saved);
  EXPECT_FALSE(result->Skipped);
  EXPECT_EQ(result->Summary, "Записано.");
  EXPECT_TRUE(result->Unknown.empty());
  ASSERT_TRUE(result->Receipt && result->Extraction);
  const ledger::JournalReceipt& receipt = *result->Receipt;
  ASSERT_EQ(receipt.EntryIDs.size(), 1u);

  // The transaction commits at once, and because the answer asked nothing, no clarification row
  // exists.
  EXPECT_EQ(One("SELECT state FROM journal_transactions WHERE id = ?", receipt.TransactionID),
            "committed");
  EXPECT_EQ(One("SELECT count(*) FROM journal_clarifications"), "0");
  // The hash covers the local time with its offset, a NUL byte, then the raw text; received_at
  // stores the same instant in UTC, three hours earlier (09:00+03:00 becomes 06:00Z).
  const std::string intake_id =
      One("SELECT raw_intake_id FROM journal_transactions WHERE id = ?", receipt.TransactionID);
  EXPECT_EQ(One("SELECT received_at, source, language, raw_text, sha256 FROM raw_intakes "
                "WHERE id = ?",
                intake_id),
            "2025-03-01T06:00:00Z|user_text|ru|На обед суп|" +
                Sha256Hex(std::string("2025-03-01T09:00:00+03:00") + '\0' + "На обед суп"));

  // One audit line per message, keyed by the intake id, holds the model's extraction with the
  // status "extracted".
  const std::vector<json::OrderedJson> audit = AuditLines();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].at("id").get<std::string>(), intake_id);
  EXPECT_EQ(audit[0].at("language").get<std::string>(), "ru");
  EXPECT_EQ(json::Encode(audit[0].at("outcome")),
            R"({"extraction":{"language":"ru","relevant":true,"operations":[{"category":"food",)"
            R"("action":"add","date_expression":"today","resolved_date":"2025-03-01",)"
            R"("destination_date":null,"target_reference":null,"payload":)" +
                std::string(kSoup) +
                R"(,"confidence":0.9}],"summary":"Записано.","ambiguities":[]},)"
                R"("status":"extracted"})");

  // The receipt's entry is projected into its day file, after the reply.
  manager_->WaitForCopies();
  // After the wait, the day-file line carries the receipt's entry id.
  EXPECT_NE(ReadTextFile(journals_ + "/food/2025-03-01.jsonl").find(receipt.EntryIDs[0]),
            std::string::npos);

  // The next message's model call sees the committed entry.
  model_->Script({Answer({})});
  ASSERT_TRUE(Send("спасибо"));
  // Each model call received a context; the first was built before the commit, so it lacks the
  // entry.
  ASSERT_EQ(model_->contexts.size(), 2u);
  EXPECT_EQ(model_->contexts[0].find(receipt.EntryIDs[0]), std::string::npos);
  // rfind at position 0 checks that the context starts with the effective header.
  EXPECT_EQ(model_->contexts[1].rfind("[INTERNAL VERIFIED EFFECTIVE JOURNAL CONTEXT", 0), 0u);
  EXPECT_NE(model_->contexts[1].find(receipt.EntryIDs[0]), std::string::npos);
}

TEST_F(ManagerProcessTest, UndatedOperationTakesTheMessageDay) {
  // The first operation was dated by the model ("вчера"), the second could
  // not be ("21 August" without a year the validator accepts).
  model_->Script({Answer(
      {Op("food", "add", "2025-02-28", kSoup), Op("activity", "add", std::nullopt, kWalk)})});
  auto result = Send("вчера суп, 21 August прогулка");
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->Saved && result->Extraction);
  const auto& ops = result->Extraction->Operations;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Payload.text, kSoup);
  // The undated walk takes the message's day and gets the event-date note in its payload's
  // "unknown" list.
  EXPECT_EQ(ops[1].ResolvedDate, "2025-03-01");
  EXPECT_EQ(ops[1].Payload.text,
            R"({"type":"walk","duration_min":30,"unknown":[{"code":"event_date","question":)"
            R"("Дата события не была указана однозначно; использована дата сообщения."}]})");
  // The note goes only into the payload; it is neither in Unknown nor a clarification.
  EXPECT_TRUE(result->Unknown.empty());
  EXPECT_EQ(Rows("SELECT category, occurred_on FROM journal_entries ORDER BY category"),
            (std::vector<std::string>{"activity|2025-03-01", "food|2025-02-28"}));
  EXPECT_EQ(One("SELECT count(*) FROM journal_clarifications"), "0");
}

TEST_F(ManagerProcessTest, AmbiguitiesAreCommittedAndAskedOnce) {
  const std::vector<intake::Ambiguity> asked = {Question("amount", "Сколько грамм супа?"),
                                                Question("meal", "Это был обед?")};
  model_->Script({Answer({Op("food", "add", std::nullopt, kSoup)}, asked)});
  auto result = Send("ел суп");
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->Saved && result->Receipt);
  // The model's questions only; the event-date note goes into the payload.
  EXPECT_EQ(result->Unknown, asked);
  EXPECT_EQ(result->Extraction->Ambiguities, asked);
  const std::string payload = result->Extraction->Operations.at(0).Payload.text;
  // In the payload's "unknown" list the model's questions come first, then the event-date note for
  // the undated add.
  EXPECT_NE(payload.find(R"("unknown":[{"code":"amount","question":"Сколько грамм супа?"},)"
                         R"({"code":"meal","question":"Это был обед?"},{"code":"event_date",)"),
            std::string::npos)
      << payload;
  EXPECT_EQ(One("SELECT state FROM journal_transactions"), "committed");
  // The clarification row holds the first question, open, against the committed transaction.
  EXPECT_EQ(One("SELECT transaction_id, question, status FROM journal_clarifications"),
            result->Receipt->TransactionID + "|Сколько грамм супа?|open");
}

// An irrelevant reply still stores the raw intake with its language and writes an audit line, but
// opens no transaction.
TEST_F(ManagerProcessTest, IrrelevantMessageIsRecordedButNotCommitted) {
  model_->Script({Answer({})});
  auto result = Send("Как дела?");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Skipped);
  EXPECT_FALSE(result->Saved);
  EXPECT_FALSE(result->Receipt);
  EXPECT_EQ(One("SELECT raw_text, language FROM raw_intakes"), "Как дела?|ru");
  EXPECT_EQ(One("SELECT count(*) FROM journal_transactions"), "0");
  EXPECT_EQ(AuditOutcomes(),
            (std::vector<std::string>{
                R"({"extraction":{"language":"ru","relevant":false,"operations":[],"summary":"",)"
                R"("ambiguities":[]},"status":"extracted"})"}));
}

TEST_F(ManagerProcessTest, FailedExtractionIsRetriedOnlyForStructuralFailures) {
  // This error is the structural failure that earns a retry.
  const std::string no_operations = "relevant journal input returned no operations";
  struct Case {
    const char* name;
    std::vector<Result<intake::OperationExtraction>> answers;
    size_t calls;
    std::string error;  // empty when the message is committed
  };
  // The retry happens once and only after the no-operations error; any other first error is
  // returned at once and leaves the next answer queued.
  const Case cases[] = {
      {"retried and committed",
       {Error(no_operations), Answer({Op("food", "add", "2025-03-01", kSoup)})},
       2,
       ""},
      {"retried and failed again",
       {Error(no_operations), Error("decode structured journal operations: EOF")},
       2,
       "decode structured journal operations: EOF"},
      {"transport failure not retried",
       {Error("journal operation extraction failed"), Answer({})},
       1,
       "journal operation extraction failed"},
  };
  for (const Case& c : cases) {
    Tick();
    model_->texts.clear();
    // Each answer is scripted separately so they are served in order.
    for (const auto& answer : c.answers) model_->Script({answer});
    const std::string text = std::string("сообщение: ") + c.name;
    auto result = Send(text);

    std::vector<std::string> want_texts = {text};
    // The retry sends the original text with the recovery instruction appended.
    if (c.calls == 2) want_texts.push_back(text + kRecovery);
    EXPECT_EQ(model_->texts, want_texts) << c.name;
    const std::string intake = One("SELECT id FROM raw_intakes WHERE raw_text = ?", text);
    const std::string continuity =
        One("SELECT status FROM journal_continuity WHERE raw_text = ?", text);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_TRUE(result->Saved) << c.name;
      // A message that commits leaves no continuity row.
      EXPECT_EQ(continuity, "<0 rows>") << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    // A failed message opens continuity, stores its intake with the language "und", opens no
    // transaction, and audits the error with the status "failed".
    EXPECT_EQ(continuity, "open") << c.name;
    EXPECT_EQ(One("SELECT language FROM raw_intakes WHERE id = ?", intake), "und") << c.name;
    EXPECT_EQ(One("SELECT count(*) FROM journal_transactions WHERE raw_intake_id = ?", intake), "0")
        << c.name;
    const std::vector<json::OrderedJson> audit = AuditLines();
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.back().at("id").get<std::string>(), intake) << c.name;
    EXPECT_EQ(json::Encode(audit.back().at("outcome")),
              R"({"continuity":"open","error":")" + c.error + R"(","status":"failed"})")
        << c.name;
  }
  // The answer scripted after the unretried failure is still waiting.
  auto leftover = Send("остаток");
  // That answer is empty, so the message is skipped.
  ASSERT_TRUE(leftover);
  EXPECT_TRUE(leftover->Skipped);
}

TEST_F(ManagerProcessTest, OpenContinuityIsContinuedWithinThirtyMinutes) {
  struct Case {
    const char* first;
    int minutes;
    const char* follow_up;
    bool follow_up_fails;
    bool continued;
    const char* first_status;
  };
  // A follow-up within 30 minutes is combined with the open report; at 31 minutes, or for the
  // unrelated weather question at 20 minutes, the report is dismissed and the follow-up goes
  // alone.
  const Case cases[] = {
      {"на обед было что-то", 29, "уточняю: это был суп", false, true, "consumed"},
      {"на ужин было что-то", 31, "запиши, это была каша", false, false, "dismissed"},
      {"на завтрак было что-то", 20, "какая погода завтра", false, false, "dismissed"},
      // A failing follow-up keeps both messages open as one report.
      {"перекус был", 29, "исправь: яблоко", true, true, "dismissed"},
  };
  for (const Case& c : cases) {
    // Each case starts an hour after the last, well past the 30-minute reach of any report left
    // open earlier.
    now_ = now_.Add(std::chrono::hours(1));
    model_->Script({Error("journal operation extraction failed")});
    ASSERT_FALSE(Send(c.first));
    ASSERT_EQ(One("SELECT status FROM journal_continuity WHERE raw_text = ?", c.first), "open");

    now_ = now_.Add(std::chrono::minutes(c.minutes));
    model_->texts.clear();
    if (c.follow_up_fails) {
      model_->Script({Error("journal operation extraction failed")});
    } else {
      model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
    }
    auto result = Send(c.follow_up);
    EXPECT_EQ(bool(result), !c.follow_up_fails) << c.first;

    // The combined prompt quotes the failed report, then the follow-up, then an instruction to use
    // both.
    const std::string want_text =
        c.continued ? std::string("Earlier journal report that could not be structured:\n") +
                          c.first + "\nPatient follow-up:\n" + c.follow_up +
                          "\nReturn complete operations using both messages. Preserve every "
                          "reported fact."
                    : c.follow_up;
    EXPECT_EQ(model_->texts, std::vector<std::string>{want_text}) << c.first;
    // The first report becomes consumed when the combined message commits and dismissed otherwise,
    // including when the combined message fails.
    EXPECT_EQ(One("SELECT status FROM journal_continuity WHERE raw_text = ?", c.first),
              c.first_status)
        << c.first;
    // That failure leaves one open continuity whose raw text joins both messages with a newline.
    if (c.follow_up_fails) {
      EXPECT_EQ(One("SELECT raw_text FROM journal_continuity WHERE status = 'open'"),
                std::string(c.first) + "\n" + c.follow_up);
    }
  }
}

TEST_F(ManagerProcessTest, OpenClarificationAnswers) {
  const std::string question = "Сколько грамм супа?";
  struct Case {
    const char* answer;
    bool model_called;
    bool composed;
    const char* status;
  };
  // The first reply dismisses the question without calling the model or storing an intake; the
  // others reach the model, composed with the report and question unless unrelated.
  const Case cases[] = {
      {"не знаю", false, false, "dismissed"},
      {"да, 200 грамм", true, true, "answered"},
      {"2 яйца", true, true, "answered"},
      {"какая погода завтра", true, false, "dismissed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Tick();
    // Each report text is unique, so lookups by raw text find one row.
    const std::string report = "суп, сообщение " + std::to_string(++n);
    const std::string tx = CommitWithQuestion(report, question);
    const std::string intakes = One("SELECT count(*) FROM raw_intakes");
    model_->texts.clear();
    // The empty answer makes every reply skipped, so the cases differ only in clarification status
    // and prompt.
    model_->Script({Answer({})});

    auto result = Send(c.answer);
    ASSERT_TRUE(result) << c.answer << ": " << result.error().message();
    EXPECT_TRUE(result->Skipped) << c.answer;
    EXPECT_EQ(One("SELECT status FROM journal_clarifications WHERE transaction_id = ?", tx),
              c.status)
        << c.answer;
    if (!c.model_called) {
      EXPECT_TRUE(model_->texts.empty()) << c.answer;
      EXPECT_EQ(One("SELECT count(*) FROM raw_intakes"), intakes) << c.answer;
      auto unused = Send("ничего");  // consumes the scripted answer
      ASSERT_TRUE(unused);
      continue;
    }
    // The composed prompt quotes the report, the question and the answer, and asks the model to
    // treat the answer as a correction of the committed record.
    const std::string want_text =
        c.composed ? "Earlier patient report:\n" + report + "\nRazora clarification:\n" + question +
                         "\nPatient answer:\n" + c.answer +
                         "\nInterpret this as a correction of the earlier committed record, not "
                         "as an unrelated new event."
                   : c.answer;
    EXPECT_EQ(model_->texts, std::vector<std::string>{want_text}) << c.answer;
    // The intake keeps the patient's own words.
    EXPECT_EQ(One("SELECT count(*) FROM raw_intakes WHERE raw_text = ?", c.answer), "1")
        << c.answer;
  }
}

TEST_F(ManagerProcessTest, CommitFailureMarksTheTransactionFailed) {
  // Nothing to cancel on that day.
  model_->Script({Answer({Op("food", "cancel", "2025-03-01", "", Ref("lunch"))})});
  auto result = Send("отмени обед");
  ASSERT_FALSE(result);
  // The error gives the operation's index and how many active targets were found.
  EXPECT_EQ(result.error().message(),
            "resolve operation 0 target: expected one active target, found 0");
  // The transaction is marked failed, with no draft or entry left behind.
  EXPECT_EQ(One("SELECT state FROM journal_transactions"), "failed");
  EXPECT_EQ(One("SELECT count(*) FROM journal_drafts"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM journal_entries"), "0");
}

TEST_F(ManagerProcessTest, ProjectionFailureIsAuditedNotReturned) {
  auto projector = std::make_shared<OfflineProjector>();
  Build(projector);
  model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
  auto result = Send("На обед суп");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Saved);
  ASSERT_TRUE(result->Receipt);
  manager_->WaitForCopies();
  // The projector was called once, and its failure became a second audit line instead of an error
  // for the sender.
  EXPECT_EQ(projector->projected, std::vector<std::string>{result->Receipt->ID});
  const std::vector<std::string> outcomes = AuditOutcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1], R"({"error":"fhir store offline","receipt_id":")" + result->Receipt->ID +
                             R"(","status":"fhir_projection_failed"})");
}

// Both copies of a commit are recorded in one write once they are made. A
// crash before that write leaves them owed; making them again adds no second
// day-file line. A copy that fails stays owed alone.
TEST_F(ManagerProcessTest, CopiesAreRecordedTogetherAndRemadeOnceAfterACrash) {
  // Succeeds and records each receipt, so a repeated projection shows as a second call.
  struct RecordingProjector : ReceiptProjector {
    Status ProjectReceipt(const Context&, const ledger::JournalReceipt& receipt) override {
      projected.push_back(receipt.ID);
      return OkStatus();
    }
    std::vector<std::string> projected;
  };
  auto projector = std::make_shared<RecordingProjector>();
  Build(projector);
  model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
  auto result = Send("На обед суп");
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->Receipt);
  const std::string copies =
      "SELECT day_lines, fhir FROM journal_projections WHERE transaction_id = ?";
  const std::string tx = result->Receipt->TransactionID;
  // Once the copies are made, both columns read "written".
  manager_->WaitForCopies();
  EXPECT_EQ(One(copies, tx), "written|written");

  // Marking both copies missing leaves the state a crash would leave before the copies were
  // recorded.
  ASSERT_TRUE(
      store_->DB()->Exec("UPDATE journal_projections SET day_lines = 'missing', fhir = 'missing'"));
  auto repaired = manager_->ReconcileProjections(ctx_);
  ASSERT_TRUE(repaired) << repaired.error().message();
  // One transaction was owed and made again.
  EXPECT_EQ(*repaired, 1);
  EXPECT_EQ(One(copies, tx), "written|written");
  const std::string lines = ReadTextFile(journals_ + "/food/2025-03-01.jsonl");
  // The day file still has one line: the existing line was recognized, not appended again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  // The projector is called again for the same receipt.
  EXPECT_EQ(projector->projected,
            (std::vector<std::string>{result->Receipt->ID, result->Receipt->ID}));

  // A line edited by hand may name the receipt only through an escape (here
  // of its first dash); it is still the receipt's line.
  const std::string& id = result->Receipt->ID;
  std::string escaped = lines;
  const std::size_t at = escaped.find(id);
  ASSERT_NE(at, std::string::npos);
  // Replaces the first dash of the id with its JSON escape, so the raw file text no longer
  // contains the id.
  escaped.replace(at + id.find('-'), 1, "\\u002d");
  testing::WriteTextFile(journals_ + "/food/2025-03-01.jsonl", escaped);
  ASSERT_TRUE(store_->DB()->Exec("UPDATE journal_projections SET day_lines = 'missing'"));
  ASSERT_TRUE(manager_->ReconcileProjections(ctx_));
  // Reconciling recognizes the escaped line and leaves the file byte for byte.
  EXPECT_EQ(ReadTextFile(journals_ + "/food/2025-03-01.jsonl"), escaped);

  // A manager with a failing projector: its day line is written and its projector copy stays
  // missing.
  Build(std::make_shared<OfflineProjector>());
  model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
  auto offline = Send("На ужин суп");
  ASSERT_TRUE(offline) << offline.error().message();
  ASSERT_TRUE(offline->Receipt);
  manager_->WaitForCopies();
  EXPECT_EQ(One(copies, offline->Receipt->TransactionID), "written|missing");
}

// A message is saved once its commit is durable: its copies follow the
// reply, in commit order, and a manager that stops makes those still queued.
TEST_F(ManagerProcessTest, CopiesFollowTheReplyInCommitOrder) {
  // Blocks every projection until released, so the test decides when copies finish.
  struct HeldProjector : ReceiptProjector {
    Status ProjectReceipt(const Context&, const ledger::JournalReceipt& receipt) override {
      held.wait();
      std::lock_guard<std::mutex> lock(mu);
      projected.push_back(receipt.ID);
      return OkStatus();
    }
    std::shared_future<void> held;
    // Projections run off the sending thread, so the list is guarded.
    std::mutex mu;
    std::vector<std::string> projected;
  };
  auto projector = std::make_shared<HeldProjector>();
  std::promise<void> release;
  projector->held = release.get_future().share();
  Build(projector);
  const std::string copies = "SELECT day_lines || '|' || fhir FROM journal_projections";

  std::vector<std::string> receipts;
  for (const char* text : {"На обед суп", "На ужин суп"}) {
    model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
    auto result = Send(text);
    ASSERT_TRUE(result && result->Saved && result->Receipt) << text;
    receipts.push_back(result->Receipt->ID);
  }
  // Both replies came while the first copy was still being made.
  EXPECT_EQ(Rows(copies), (std::vector<std::string>{"missing|missing", "missing|missing"}));

  release.set_value();
  // Destroying the manager makes the queued copies before it finishes, so both rows are then
  // recorded as written.
  manager_.reset();
  // Projections ran in commit order.
  EXPECT_EQ(projector->projected, receipts);
  EXPECT_EQ(Rows(copies), (std::vector<std::string>{"written|written", "written|written"}));
  const std::string lines = ReadTextFile(journals_ + "/food/2025-03-01.jsonl");
  const std::size_t first = lines.find(receipts[0]);
  EXPECT_NE(first, std::string::npos);
  // The day lines follow the same order.
  EXPECT_LT(first, lines.find(receipts[1])) << lines;
}

TEST_F(ManagerProcessTest, ConcurrentMessagesKeepOneOpenContinuityAndClarification) {
  // Runs two sends at once, one on a second thread, and returns both results.
  auto both = [&](const std::string& a, const std::string& b) {
    Result<ProcessResult> first = Error("not run");
    Result<ProcessResult> second = Error("not run");
    std::thread other([&] { second = Send(b); });
    first = Send(a);
    other.join();
    return std::make_pair(std::move(first), std::move(second));
  };

  // Two failing messages sent at once leave one open continuity, not two.
  model_->Script(
      {Error("journal operation extraction failed"), Error("journal operation extraction failed")});
  auto failed = both("обед был", "ужин был");
  EXPECT_FALSE(failed.first);
  EXPECT_FALSE(failed.second);
  EXPECT_EQ(One("SELECT count(*) FROM journal_continuity WHERE status = 'open'"), "1");

  const std::vector<intake::Ambiguity> asked = {Question("amount", "Сколько?")};
  // Both answers ask a question, but after both commit only one clarification is open, and the
  // earlier open continuity is no longer open.
  model_->Script({Answer({Op("food", "add", "2025-03-01", kSoup)}, asked),
                  Answer({Op("activity", "add", "2025-03-01", kWalk)}, asked)});
  auto saved = both("суп на обед", "прогулка 30 минут");
  ASSERT_TRUE(saved.first) << saved.first.error().message();
  ASSERT_TRUE(saved.second) << saved.second.error().message();
  EXPECT_TRUE(saved.first->Saved);
  EXPECT_TRUE(saved.second->Saved);
  EXPECT_EQ(One("SELECT count(*) FROM journal_transactions WHERE state = 'committed'"), "2");
  EXPECT_EQ(One("SELECT count(*) FROM journal_clarifications WHERE status = 'open'"), "1");
  EXPECT_EQ(One("SELECT count(*) FROM journal_continuity WHERE status = 'open'"), "0");
}

// A message of a turn on the local model is read by the local extractor and
// the cloud one is never asked; without a local extractor such a message
// fails rather than go to the cloud.
TEST_F(ManagerProcessTest, LocalTurnsUseTheLocalExtractorOnly) {
  // A separate scripted model serves as the local extractor.
  auto local = std::make_shared<ScriptedModel>();
  ManagerOptions options = Options();
  options.local_extractor = local;
  Manager manager(
      model_,
      std::shared_ptr<ledger::TransactionStore>(store_.get(), [](ledger::TransactionStore*) {}),
      nullptr, std::move(options));
  local->Script({Answer({Op("food", "add", "2025-03-01", kSoup)})});
  model_->Script({Answer({Op("activity", "add", "2025-03-01", kWalk)})});

  // A kLocal turn sends the text only to the local extractor.
  auto on_local = manager.Process(ctx_, "На обед суп", "user_text", ExtractionModel::kLocal);
  ASSERT_TRUE(on_local) << on_local.error().message();
  EXPECT_TRUE(on_local->Saved);
  EXPECT_EQ(local->texts, std::vector<std::string>{"На обед суп"});
  EXPECT_TRUE(model_->texts.empty());

  // A kCloud turn goes to the main model, and the local extractor is not called again.
  auto on_cloud = manager.Process(ctx_, "Гулял полчаса", "user_text", ExtractionModel::kCloud);
  ASSERT_TRUE(on_cloud) << on_cloud.error().message();
  EXPECT_EQ(model_->texts, std::vector<std::string>{"Гулял полчаса"});
  EXPECT_EQ(local->texts.size(), 1u);

  // The fixture's manager has no local extractor, so a local turn fails without reaching the cloud
  // model.
  auto without = manager_->Process(ctx_, "На ужин суп", "user_text", ExtractionModel::kLocal);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message(), "local journal extractor is not configured");
  EXPECT_EQ(model_->texts.size(), 1u);
}

}  // namespace
}  // namespace corvane::journal::manager
