/*
 * Exercises the chat endpoint through Server::Handle, with a fake consultation client standing in
 * for the remote service. The fixture builds a fresh Server from the current ServerOptions on
 * every Post, so tests change options_ or the fake between turns and the next request sees the
 * change. The fake records every ConsultationRequest, so tests can check the message, context
 * items and attachments the handler built. TMPDIR is pointed at a temporary directory so staged
 * uploads can be counted during and after a turn. A derived fixture wires a real inbox pipeline
 * and watcher to test delivered photos, and a table test maps JournalOutcome values to reply
 * fields and model events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/memory_loader.h"
#include "agent/persona.h"
#include "agent/razora_prompt.h"
#include "agent/record_index.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "clinicalimage/ingest/inbox_watcher.h"
#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index.h"
#include "core/base64.h"
#include "core/file.h"
#include "core/json.h"
#include "core/sha256.h"
#include "server/journal_outcome.h"
#include "server/local_request.h"
#include "server/server.h"
#include "support/temp_dir.h"
#include "support/visit_notes.h"

namespace corvane::server {
namespace {

using ::corvane::testing::TempDir;
using ::testing::HasSubstr;

// Stands in for the consultation service: records each request and answers
// with a fixed reply or error. With a barrier set, each call waits until that
// many calls are in flight at once.
class FakeConsultation : public remote::RemoteConsultationClient {
 public:
  // Records the request and raises the in-flight count under one lock, then blocks until at least
  // barrier calls have arrived. With the default barrier of 1 the first call passes straight
  // through. in_flight_ is never lowered, so once it reaches barrier every later call also returns
  // at once. A set error wins over the reply.
  Status Consult(const Context&, const remote::ConsultationRequest& request,
                 remote::ConsultationResponse* response) override {
    std::unique_lock<std::mutex> lock(mu_);
    requests_.push_back(request);
    // The last call to arrive looks around before any call returns.
    if (++in_flight_ == barrier && on_all_arrived) on_all_arrived();
    // Wakes the calls already waiting so they re-check the predicate against the raised count.
    cv_.notify_all();
    cv_.wait(lock, [&] { return in_flight_ >= barrier; });
    if (error) return *error;
    *response = reply;
    return OkStatus();
  }

  // Returns a copy taken under the lock, so a test can iterate it while other threads may still be
  // inside Consult.
  std::vector<remote::ConsultationRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  remote::ConsultationResponse reply;
  std::optional<Error> error;
  // How many concurrent Consult calls each call waits for; the concurrency test sets 2 so both
  // turns are inside at once.
  int barrier = 1;
  // Runs once, in the call whose arrival makes the count equal barrier, before any call returns.
  std::function<void()> on_all_arrived;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<remote::ConsultationRequest> requests_;
  int in_flight_ = 0;
};

class ChatHandlerTest : public ::testing::Test {
 protected:
  // Points TMPDIR at the uploads directory so images staged by the handler land where
  // FilesInUploads counts them; any earlier value is kept for TearDown.
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    if (tmp) saved_tmpdir_ = tmp;
    setenv("TMPDIR", uploads_.path().c_str(), 1);
    fake_ = std::make_shared<FakeConsultation>();
    fake_->reply.ProtocolVersion = "corvane-consultation/1";
    fake_->reply.Answer = "Keep the leg raised.\n<!-- report-title-en: leg swelling care plan -->";
    fake_->reply.FinancialNotice = "This consultation cost 0.02 USD.";
    options_.port = 8083;
    options_.InstallationID = std::string(64, 'a');
    options_.SystemPrompt = "PERSONA\n=== ALL PATIENT MEDICAL DOCUMENTS ===\n";
    // A fixed UTC clock makes the current-time note appended to each message predictable; the
    // first test checks its exact wording.
    options_.Now = [] { return Time::Date(2026, 9, 1, 10, 0, 0, 0, Zone::Utc()); };
    options_.RemoteConsult = fake_;
  }
  // Restores TMPDIR, or removes it if it was unset before, so later tests in the process see the
  // original environment.
  void TearDown() override {
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Sends the body to /api/chat with the given method on a Server built from the options as they
  // are at this moment.
  HttpResponse Post(const std::string& body, const std::string& method = "POST") {
    HttpRequest req = LocalRequest(method, "/api/chat", body);
    return server().Handle(req);
  }

  // Counts only the entries directly inside the uploads directory, not deeper ones.
  size_t FilesInUploads() const {
    return std::distance(std::filesystem::directory_iterator(uploads_.path()),
                         std::filesystem::directory_iterator());
  }

  static json::OrderedJson Body(const HttpResponse& res) {
    return json::OrderedJson::parse(res.body);
  }

  TempDir uploads_;
  std::optional<std::string> saved_tmpdir_;
  std::shared_ptr<FakeConsultation> fake_;
  // The service as the options stand now; tests change them between turns.
  Server server() const { return Server(options_); }

  ServerOptions options_;
};

// The request names no provider or model, so the defaults are sent; the key is written in upper
// case and is still read as the message.
TEST_F(ChatHandlerTest, AnswerWithTitleNoticeAndDefaults) {
  HttpResponse res = Post(R"({"MESSAGE":"My leg is swollen <again>"})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  // The title marker is stripped from the answer and its words are title-cased into report_title;
  // the fields come in this order, followed by a newline.
  EXPECT_EQ(res.body,
            "{\"response\":\"Keep the leg raised.\",\"report_title\":\"Leg Swelling Care "
            "Plan\",\"financial_notice\":\"This consultation cost 0.02 USD.\"}\n");

  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const remote::ConsultationRequest& sent = requests[0];
  EXPECT_EQ(sent.Provider, "openai");
  EXPECT_EQ(sent.Model, "gpt-5.6-luna");
  // The patient's text is sent unchanged, followed by a blank line and an internal note built from
  // the Now clock.
  EXPECT_THAT(sent.Message, ::testing::StartsWith("My leg is swollen <again>\n\n[INTERNAL CURRENT "
                                                  "TIME - Current patient-local date and time: "
                                                  "Tuesday, 1 September 2026, 10:00:00."));
  EXPECT_THAT(sent.Message, HasSubstr("Provider: OpenAI. Model: gpt-5.6-luna."));
  EXPECT_EQ(sent.InstallationID, std::string(64, 'a'));
  // An offset of 0 means the send time is stamped in UTC.
  EXPECT_EQ(sent.SentAt.Offset(), 0);
  // The whole system prompt goes as one context item with a fixed kind and source id and a zero
  // observation time.
  ASSERT_EQ(sent.Context.size(), 1u);
  EXPECT_EQ(sent.Context[0].Kind, "local_patient_context");
  EXPECT_EQ(sent.Context[0].SourceID, "current-local-record");
  EXPECT_EQ(sent.Context[0].Content, options_.SystemPrompt);
  EXPECT_TRUE(sent.Context[0].ObservedAt.IsZero());
  EXPECT_TRUE(sent.Attachments.empty());
}

// The real client refuses a request over the protocol's limits before
// sending it; 2 MB of records must come down to what one item may hold.
TEST_F(ChatHandlerTest, RecordsOverTheContextItemLimitGoAsTheRelevantSections) {
  TempDir dir;
  std::filesystem::create_directories(dir.Sub("PatientData"));
  std::ofstream(dir.Sub("PatientData/ClinicalRecord.md"))
      << corvane::testing::VisitNotes(40, 50'000, 7);
  auto records = agent::LoadPatientData(dir.Sub("PatientData"), dir.Sub("Images"));
  ASSERT_TRUE(records);
  auto index = agent::RecordIndex::Open(dir.Sub("index.sqlite"));
  ASSERT_TRUE(index);
  // Syncing the index lets the handler look up the sections that match the question instead of
  // sending everything.
  ASSERT_TRUE((*index)->Sync(agent::ListRecordFiles(dir.Sub("PatientData"))));
  agent::SharedSystemPrompt shared =
      agent::ShareSystemPrompt(records->AllRecordsCombined, records->ImagesSummary);
  ASSERT_GT(shared.records.size(), 2'000'000u);
  options_.SystemPrompt = shared.prompt;
  options_.records_text = shared.records;
  options_.Records = std::move(*index);
  options_.PatientData = std::make_shared<const agent::PatientData>(*records);

  HttpResponse res = Post(R"({"message":"Was the popliteal cyst drained?"})");
  EXPECT_EQ(res.body,
            "{\"response\":\"Keep the leg raised.\",\"report_title\":\"Leg Swelling Care "
            "Plan\",\"financial_notice\":\"This consultation cost 0.02 USD.\"}\n");
  ASSERT_EQ(fake_->requests().size(), 1u);
  const remote::ConsultationRequest sent = fake_->requests()[0];
  // Validate is the same limit check the real client runs before sending; the message prints the
  // reason if it fails.
  EXPECT_TRUE(sent.Validate()) << sent.Validate().error().message();
  ASSERT_EQ(sent.Context.size(), 1u);
  const std::string& content = sent.Context[0].Content;
  // The shrunk content fits one item, keeps the section on the question's subject, starts with the
  // persona and keeps the images summary.
  EXPECT_LE(content.size(), remote::kMaxContextItemBytes);
  EXPECT_THAT(content, HasSubstr("Popliteal cyst aspiration"));
  EXPECT_THAT(content, ::testing::StartsWith(std::string(agent::PersonaText())));
  EXPECT_THAT(content, HasSubstr("=== PATIENT IMAGES SUMMARY ===\nNo patient images indexed yet."));
}

// Whitespace around the answer is trimmed, a missing marker gives the fallback title, and an empty
// notice is left out of the JSON.
TEST_F(ChatHandlerTest, NoMarkerGivesTheFallbackTitleAndEmptyPromptSendsNoContext) {
  fake_->reply.Answer = "  Drink water.  ";
  fake_->reply.FinancialNotice.clear();
  options_.SystemPrompt = " \n ";
  HttpResponse res = Post(R"({"message":"","provider":"anthropic","model":"claude"})");
  EXPECT_EQ(res.body,
            "{\"response\":\"Drink water.\",\"report_title\":\"General Clinical Report\"}\n");
  ASSERT_EQ(fake_->requests().size(), 1u);
  // A prompt of only whitespace sends no context item at all, and the provider named in the
  // request is passed through.
  EXPECT_TRUE(fake_->requests()[0].Context.empty());
  EXPECT_EQ(fake_->requests()[0].Provider, "anthropic");
}

TEST_F(ChatHandlerTest, UploadsAreAttachedInOrderAndRemovedAfterwards) {
  // A PNG screenshot and a 12-megapixel photo; the page's labels do not count.
  const std::string png = testing::MakePNG({40, 30, PNG_COLOR_TYPE_RGB, 8, {9, 9, 200, 255}});
  // A 4000 by 3000 photo built from a pixel pattern, large enough that it must be scaled down.
  const std::string jpeg = testing::MakePatternJPEG(4000, 3000, [](int x, int y) {
    return std::array<unsigned char, 3>{static_cast<unsigned char>(x % 256),
                                        static_cast<unsigned char>(y % 256), 90};
  });
  // Four entries: a PNG behind a data URL that claims JPEG, a PNG behind a malformed prefix, text
  // that is not base64, and the bare JPEG; only the first and last are attached.
  const std::string body = "{\"message\":\"look\",\"images\":[\"data:image/jpeg;base64," +
                           Base64Encode(png) + "\",\"a,b," + Base64Encode(png) +
                           "\",\"not base64!\",\"" + Base64Encode(jpeg) + "\"]}";
  // While the consultation runs, the two accepted images are staged as two files.
  fake_->on_all_arrived = [&] { EXPECT_EQ(FilesInUploads(), 2u); };
  HttpResponse res = Post(body);
  EXPECT_EQ(res.status, 200);

  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& attachments = requests[0].Attachments;
  ASSERT_EQ(attachments.size(), 2u);
  // IDs count only the images that were kept, so the JPEG, the fourth entry, becomes image-2.
  EXPECT_EQ(attachments[0].ID, "image-1");
  EXPECT_EQ(attachments[0].Data, png);
  EXPECT_EQ(attachments[0].MediaType,
            "image/png");  // from its bytes, not the .jpg it was staged as
  EXPECT_EQ(attachments[0].SHA256, Sha256Hex(png));
  // The photo goes at the size the chosen provider (OpenAI) uses.
  EXPECT_EQ(attachments[1].ID, "image-2");
  EXPECT_EQ(attachments[1].MediaType, "image/jpeg");
  EXPECT_EQ(attachments[1].SHA256, Sha256Hex(attachments[1].Data));
  const testing::DecodedJPEG sent = testing::DecodeJPEG(attachments[1].Data);
  // 4000 by 3000 scaled to 1024 by 768 keeps the 4:3 shape.
  EXPECT_EQ(sent.width, 1024);
  EXPECT_EQ(sent.height, 768);
  // The staged files are gone once the turn has ended.
  EXPECT_EQ(FilesInUploads(), 0u);
}

// The service's own error text is replaced with a generic message, the HTTP status stays 200, and
// the staged upload is still removed.
TEST_F(ChatHandlerTest, FailuresAnswerWithTheServiceTextAndStillRemoveUploads) {
  fake_->error = Error("consultation failed: busy");
  HttpResponse failed =
      Post("{\"message\":\"hi\",\"images\":[\"" +
           Base64Encode(testing::MakePNG({4, 4, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 255}})) + "\"]}");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body,
            "{\"response\":\"\",\"error\":\"The Corvane service is temporarily unavailable. "
            "Please try again later.\"}\n");
  EXPECT_EQ(FilesInUploads(), 0u);

  // A reply without an answer is a failure too, not an empty bubble.
  fake_->error.reset();
  // An answer of only whitespace is handled like a failed consultation.
  fake_->reply.Answer = " \n";
  EXPECT_EQ(Body(Post(R"({"message":"hi"})"))["error"],
            "The Corvane service is temporarily unavailable. Please try again later.");
  fake_->error = Error("consultation failed: busy");

  // A recording on the consultation path is refused before any traffic.
  fake_->error.reset();
  const size_t before = fake_->requests().size();
  // An audio field makes the handler refuse the turn; the unchanged request count shows the
  // consultation was never called.
  HttpResponse voice = Post(R"({"message":"hi","audio":"UklGRg=="})");
  EXPECT_EQ(Body(voice)["error"],
            "The Corvane service is temporarily unavailable. Please try "
            "again later.");
  EXPECT_EQ(fake_->requests().size(), before);

  // Without a consultation client the direct path answers; no engine is
  // wired yet, so the patient sees the provider text.
  options_.RemoteConsult.reset();
  EXPECT_EQ(Body(Post(R"({"message":"hi"})"))["error"],
            "Сервис модели временно недоступен. Пожалуйста, повторите попытку.");
}

// A GET gets 405; an empty or broken body, a non-object, a non-string message or a non-array
// images field each get 400, and none reaches the consultation.
TEST_F(ChatHandlerTest, ProtocolErrors) {
  HttpResponse get = Post("", "GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "Method not allowed\n");
  for (const char* bad : {"", "{", "[1]", R"({"message":5})", R"({"images":"x"})"}) {
    HttpResponse res = Post(bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.body, "Invalid JSON payload\n") << bad;
  }
  EXPECT_TRUE(fake_->requests().empty());
}

// With barrier 2, neither turn leaves Consult until both are inside, so both staged files exist at
// the same moment.
TEST_F(ChatHandlerTest, ConcurrentTurnsNeverShareAnUploadFile) {
  fake_->barrier = 2;
  // Both turns are inside the consultation at once: each has its own file.
  fake_->on_all_arrived = [&] { EXPECT_EQ(FilesInUploads(), 2u); };
  // Each turn's message names its image, a PNG of its own colour.
  auto image = [](unsigned char red) {
    // Each turn's PNG differs only in its red value, so the attached bytes show which turn they
    // came from.
    return testing::MakePNG({2, 2, PNG_COLOR_TYPE_RGB, 8, {red, 0, 0, 255}});
  };
  auto turn = [&](const std::string& name, unsigned char red) {
    Post("{\"message\":\"" + name + "\",\"images\":[\"" + Base64Encode(image(red)) + "\"]}");
  };
  std::thread first(turn, "first image", 10);
  std::thread second(turn, "second image", 20);
  first.join();
  second.join();
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    ASSERT_EQ(request.Attachments.size(), 1u);
    // The message begins with the patient text, so its prefix tells the two turns apart.
    const bool first_turn = request.Message.starts_with("first image");
    EXPECT_EQ(request.Attachments[0].Data, image(first_turn ? 10 : 20)) << request.Message;
  }
  EXPECT_EQ(FilesInUploads(), 0u);
}

// Covers how withJournalOutcome fills the reply's journal fields, and which notes JournalEvents
// gives the model.
TEST(JournalOutcomeTest, ReplyFieldsAndEvents) {
  struct Case {
    const char* name;
    JournalOutcome outcome;
    std::string status;
    std::string category;
    bool pending;
  };
  JournalOutcome failed;
  failed.asked = true;
  failed.error = Error("boom");
  JournalOutcome skipped;
  // Skipped wins over saved: the table expects an empty status for this outcome.
  skipped.asked = skipped.saved = skipped.skipped = true;
  JournalOutcome saved;
  saved.asked = saved.saved = true;
  saved.entry_category = "food";
  JournalOutcome from_extraction;
  from_extraction.asked = from_extraction.saved = from_extraction.has_extraction = true;
  // Duplicate categories are merged in first-seen order, so food, activity, food becomes the
  // string food, activity.
  from_extraction.operation_categories = {"food", "activity", "food"};
  JournalOutcome receipt;
  receipt.asked = true;
  // A receipt alone, with saved unset, still reports saved.
  receipt.receipt_id = "r-1";
  JournalOutcome receipt_and_pending;
  receipt_and_pending.asked = true;
  receipt_and_pending.entry_category = "medications";
  receipt_and_pending.receipt_id = "r-2";
  // A pending token turns the status into confirmation_required and adds a pending part to the
  // reply.
  receipt_and_pending.pending_token = "tok";
  receipt_and_pending.summary = "Aspirin";
  const Case cases[] = {
      {"not asked", JournalOutcome{}, "", "", false},
      {"failed", failed, "unavailable", "", false},
      {"skipped", skipped, "", "", false},
      {"saved", saved, "saved", "food", false},
      {"categories of the extraction", from_extraction, "saved", "food, activity", false},
      {"receipt", receipt, "saved", "", false},
      {"receipt and pending", receipt_and_pending, "confirmation_required", "medications", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatResponse reply;
    withJournalOutcome(reply, c.outcome);
    EXPECT_EQ(reply.JournalStatus, c.status);
    EXPECT_EQ(reply.JournalCategory, c.category);
    EXPECT_EQ(reply.pending.has_value(), c.pending);
  }

  ChatResponse pending_reply;
  withJournalOutcome(pending_reply, receipt_and_pending);
  // Empty fields are left out of the JSON, and the pending part carries only the token and
  // summary.
  EXPECT_EQ(json::Encode(pending_reply.ToJson()),
            "{\"response\":\"\",\"journal_status\":\"confirmation_required\",\"journal_category\":"
            "\"medications\",\"journal_pending\":{\"token\":\"tok\",\"summary\":\"Aspirin\"}}");

  EXPECT_THAT(
      JournalEvents(failed),
      ::testing::ElementsAre(::testing::StartsWith("The current journal operation failed")));
  // A receipt gives a commit event, and open questions add a second event that asks the model to
  // raise them.
  JournalOutcome unknown = receipt;
  unknown.unknown_field_questions = {"How many grams?", "When?"};
  auto events = JournalEvents(unknown);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            "Journal transaction committed. Receipt: r-1. The application verified persistence.");
  EXPECT_THAT(events[1], HasSubstr("fits the conversation: How many grams? If the patient"));
  // A plain save with no receipt or questions gives the model no events.
  EXPECT_TRUE(JournalEvents(saved).empty());
}

// A real inbox behind the chat: index, store, pipeline (no classifier or
// organiser) and watcher, with one photo already available.
class ChatInboxTest : public ChatHandlerTest {
 protected:
  // Builds the chain in dependency order, database then store then pipeline then watcher, and
  // gives the watcher to the server options. It then writes one photo into the inbox and ingests
  // it, so available_ names a derivative the chat can offer; an empty Error means ingestion
  // worked.
  void SetUp() override {
    ChatHandlerTest::SetUp();
    auto db = clinicalimage::store::Open(data_.Sub("ClinicalImages.sqlite"));
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    auto store = clinicalimage::store::ImageStore::Open(ctx_, data_.Sub("store"), *db_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    clinicalimage::ingest::IngestionOptions ingestion;
    ingestion.InboxDir = inbox_;
    pipeline_ = std::make_unique<clinicalimage::ingest::IngestionPipeline>(*store_, converter_,
                                                                           std::move(ingestion));
    clinicalimage::ingest::WatcherOptions watching;
    watching.InboxDir = inbox_;
    watcher_ =
        std::make_shared<clinicalimage::ingest::StructuredInboxWatcher>(*pipeline_, watching);
    options_.InboxWatcher = watcher_;

    ASSERT_TRUE(MkdirAll(inbox_, 0700));
    const unsigned char red[3] = {200, 30, 30};
    const std::string photo = inbox_ + "/photo.jpg";
    ASSERT_TRUE(WriteFileAtomic(photo, testing::MakeJPEG(8, 8, red), 0600));
    available_ = pipeline_->ProcessStableFileInSession(ctx_, photo, "session");
    ASSERT_EQ(available_.Error, "");
  }

  // The derivative's bytes as the consultation received them, per request.
  std::vector<size_t> InboxAttachmentsPerRequest() {
    const std::string derivative = *ReadFile(available_.DerivativePath);
    std::vector<size_t> counts;
    for (const auto& request : fake_->requests()) {
      counts.push_back(std::count_if(request.Attachments.begin(), request.Attachments.end(),
                                     [&](const auto& a) { return a.Data == derivative; }));
    }
    return counts;
  }

  Context ctx_ = Context::Background();
  TempDir data_;
  std::unique_ptr<sql::Database> db_;
  std::unique_ptr<clinicalimage::store::ImageStore> store_;
  clinicalimage::convert::PortableJPEGConverter converter_;
  // Initialised from data_, which is declared earlier and so already exists.
  std::string inbox_ = data_.Sub("inbox");
  // The pipeline keeps references to store_ and converter_; being declared after them, it is
  // destroyed before them.
  std::unique_ptr<clinicalimage::ingest::IngestionPipeline> pipeline_;
  std::shared_ptr<clinicalimage::ingest::StructuredInboxWatcher> watcher_;
  clinicalimage::ingest::IngestionResult available_;
};

// The inbox photo comes before the patient's upload and is mentioned in the message; once a turn
// has been answered, the next turn neither attaches nor mentions it.
TEST_F(ChatInboxTest, DeliveredPhotoLeadsTheImagesAndIsAcknowledgedAfterAnAnswer) {
  const unsigned char blue[3] = {30, 30, 200};
  const std::string upload = testing::MakeJPEG(8, 8, blue);
  HttpResponse res =
      Post(R"({"message":"here is my rash","images":[")" + Base64Encode(upload) + R"("]})");
  EXPECT_EQ(Body(res)["response"], "Keep the leg raised.");
  Post(R"({"message":"and now?"})");

  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0].Attachments.size(), 2u);
  EXPECT_EQ(requests[0].Attachments[0].Data, *ReadFile(available_.DerivativePath));
  EXPECT_EQ(requests[0].Attachments[1].Data, upload);
  EXPECT_THAT(requests[0].Message,
              HasSubstr("Verified structured Inbox image is available for clinical discussion"));
  EXPECT_EQ(InboxAttachmentsPerRequest(), (std::vector<size_t>{1, 0}));
  EXPECT_THAT(requests[1].Message, ::testing::Not(HasSubstr("structured Inbox")));
}

// A failed turn does not acknowledge the photo, so it is sent again with the next turn and only
// then dropped, giving counts 1, 1, 0.
TEST_F(ChatInboxTest, FailedTurnOffersThePhotoAgainWithTheNextMessage) {
  fake_->error = Error("consultation service unreachable");
  EXPECT_EQ(Body(Post(R"({"message":"look at this"})"))["error"],
            "The Corvane service is temporarily unavailable. Please try again later.");
  fake_->error.reset();
  Post(R"({"message":"look at this"})");
  Post(R"({"message":"thanks"})");
  EXPECT_EQ(InboxAttachmentsPerRequest(), (std::vector<size_t>{1, 1, 0}));
}

// Deleting the derivative makes the delivery check fail; the turn still gets its answer, with no
// attachment and a note about the failure in the message.
TEST_F(ChatInboxTest, FailedInboxCheckIsToldToTheModelAndTheTurnGoesOn) {
  const std::string derivative = available_.DerivativePath;
  ASSERT_EQ(::unlink(derivative.c_str()), 0);
  HttpResponse res = Post(R"({"message":"look"})");
  EXPECT_EQ(Body(res)["response"], "Keep the leg raised.");
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].Attachments.empty());
  EXPECT_THAT(requests[0].Message, HasSubstr("Structured Inbox delivery check failed: "));
}

}  // namespace
}  // namespace corvane::server
