#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/context_budget.h"
#include "agent/engine.h"
#include "agent/memory_loader.h"
#include "agent/ollama_structured_answers.h"
#include "agent/razora_prompt.h"
#include "agent/record_index.h"
#include "app/config.h"
#include "clinicalimage/classify/openai_clinical_classifier.h"
#include "clinicalimage/convert/jpeg_converter_factory.h"
#include "clinicalimage/convert/model_photo.h"
#include "clinicalimage/ingest/inbox_watcher.h"
#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index.h"
#include "conversation/store.h"
#include "core/path.h"
#include "fhir/projector.h"
#include "fhir/store.h"
#include "journal/intake/openai_extractor.h"
#include "journal/ledger/transaction_store.h"
#include "journal/manager/manager.h"
#include "localdata/layout.h"
#include "net/url.h"
#include "platform/browser.h"
#include "platform/memory.h"
#include "remote/client.h"
#include "remote/token_source.h"
#include "server/http_server.h"
#include "server/server.h"

namespace corvane::app {

namespace {

constexpr const char* kVersion = "3.0.0";
constexpr const char* kListenHost = "127.0.0.1";
constexpr uint16_t kListenPort = 8083;
constexpr auto kBrowserDelay = std::chrono::milliseconds(500);
constexpr auto kExitGrace = std::chrono::seconds(5);
// How long the page must have been still before what a burst of requests
// freed is handed back; a turn of an ongoing exchange keeps its warm heap.
constexpr auto kQuietBeforeReturningMemory = std::chrono::seconds(2);
constexpr const char* kPatientID = "primary-patient";
constexpr const char* kIngestionPolicyVersion = "1.0.0";

// Start-up lines go to standard output at once: whoever watches the process
// (the patient's terminal, a test) sees each line as it happens.
void Say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fatal(std::string_view line) {
  Say(line);
  return 1;
}

// The photo classifier reads the records as background to every photo.
// Records larger than its model's window allows go as their newest
// sections; the instruction, the patient's words and a photo of the largest
// size OpenAI takes (20 MB, in Base64) are set aside first.
SharedText ClassifierRecords(const Config& config, const SharedText& records,
                             const agent::RecordIndex* index) {
  constexpr std::size_t kInstructionBytes = 64 * 1024;
  constexpr std::size_t kLargestPhotoBytes = 27 * 1000 * 1000;
  const agent::ModelLimits limits =
      config.local.only
          ? agent::LimitsForModel(agent::ModelFamily::kOllama, config.local.vision_model,
                                  config.ollama_context_tokens)
          : agent::LimitsForModel(agent::ModelFamily::kOpenAI, config.ImageModel);
  agent::Cost request = agent::TextCost(kInstructionBytes);
  request += agent::Cost{limits.tokens_per_image, kLargestPhotoBytes};
  const agent::TurnBudget budget = agent::PlanTurn(limits, request, records.size(), {});
  return agent::FitRecords(records, index, "", budget.record_bytes);
}

// Structured answers (journal extraction, photo classification) by a model
// on the local Ollama server.
std::shared_ptr<const agent::StructuredAnswers> LocalAnswers(const Config& config,
                                                             const std::string& model) {
  agent::OllamaStructuredOptions options;
  options.base_url = config.providers.ollama_base_url;
  options.model = model;
  options.retry = config.providers.retry;
  return std::make_shared<const agent::OllamaStructuredAnswers>(std::move(options));
}

}  // namespace

int Run() {
  platform::KeepLargeBuffersForReuse();
  const std::string rule_eq(65, '=');
  const std::string rule_dash(65, '-');

  // 1. Banner.
  Say(rule_eq);
  Say(std::string("   CORVANE LOCAL AGENT v") + kVersion);
  Say(rule_eq);

  // 2-3. Configuration and data root.
  auto loaded = LoadConfig();
  if (!loaded) return Fatal("[Error]: Failed to load config: " + loaded.error().message());
  const Config& config = *loaded;
  Say("[Local Data]: " + config.ProjectRoot);
  Say("[Installation]: " + config.InstallationID);
  // Local mode: every model call goes to the Ollama server, whatever cloud
  // keys are set, and no consultation client is made.
  const LocalModels& local = config.local;
  if (local.only) {
    Say("[Status]: Local mode: every model call stays on this computer (Ollama at " +
        config.providers.ollama_base_url + ", chat model " + local.chat_model + ", vision model " +
        local.vision_model + ").");
  }

  // 4. The port, before anything under the data root is opened, so a second
  // copy of the program stops here without touching the data.
  auto http = server::HttpServer::Listen(kListenHost, kListenPort);
  if (!http) {
    return Fatal("[Fatal]: Corvane local port " + std::to_string(kListenPort) +
                 " is unavailable: " + http.error().message());
  }

  // 5. The patient's records; a failure leaves an empty record.
  Say("[Status]: Loading patient medical records from disk...");
  agent::PatientData patient;
  if (auto records = agent::LoadPatientData(config.PatientDataDir, config.PatientImagesDir)) {
    patient = std::move(*records);
  } else {
    Say("[Warning]: Could not load all patient files: " + records.error().message());
  }

  // 6. The system prompt, the local engine and the consultation client. Without a credential
  // no client is configured and the chat goes to a provider directly.
  // The prompt is held once; the classifier's context is the records part of
  // it, so the combined records text itself is no longer needed.
  agent::SharedSystemPrompt system_prompt =
      agent::ShareSystemPrompt(patient.AllRecordsCombined, patient.ImagesSummary);
  // The index that picks record sections when the records outgrow a model's
  // window. Without it the records are cut instead, so a failure only warns.
  std::shared_ptr<const agent::RecordIndex> record_index;
  if (auto opened = agent::RecordIndex::Open(config.record_index_db_path); !opened) {
    Say("[Warning]: Record index unavailable: " + opened.error().message());
  } else if (auto synced = (*opened)->Sync(agent::ListRecordFiles(config.PatientDataDir));
             !synced) {
    Say("[Warning]: Record index not updated: " + synced.error().message());
  } else {
    record_index = std::move(*opened);
  }
  std::string().swap(patient.AllRecordsCombined);  // assigning "" would keep the capacity
  agent::RazoraEngineOptions engine_options;
  engine_options.APIKey = config.APIKey;
  engine_options.Model = config.Model;
  engine_options.SystemPrompt = system_prompt.prompt;
  engine_options.AnthropicAPIKey = config.AnthropicAPIKey;
  engine_options.OpenAIAPIKey = config.OpenAIAPIKey;
  engine_options.endpoints = config.providers;
  engine_options.records_text = system_prompt.records;
  engine_options.ImagesSummary = patient.ImagesSummary;
  engine_options.Records = record_index;
  engine_options.ollama_context_tokens = config.ollama_context_tokens;
  engine_options.ollama_model = local.chat_model;
  engine_options.local_only = local.only;
  engine_options.photos = std::make_shared<clinicalimage::convert::ModelPhotoPreparer>();
  std::shared_ptr<agent::RazoraEngine> engine = agent::NewRazoraEngine(std::move(engine_options));
  std::shared_ptr<remote::Client> consultation;
  Result<std::shared_ptr<remote::TokenSource>> tokens = std::shared_ptr<remote::TokenSource>();
  if (!local.only) {
    tokens = remote::LoadTokenSource(localdata::NewLayout(config.ProjectRoot).LocalState);
  }
  if (!tokens) {
    Say("[Warning]: Consultation credential not used: " + tokens.error().message());
  } else if (*tokens != nullptr) {
    remote::ClientOptions consultation_options;
    consultation_options.BaseURL = config.ServerURL;
    consultation_options.Tokens = *tokens;
    consultation = std::make_shared<remote::Client>(std::move(consultation_options));
  }

  // 7. The clinical image index; closed last at clean-up.
  auto opened_index = clinicalimage::store::Open(config.ClinicalImageDBPath);
  if (!opened_index) {
    return Fatal("[Fatal]: Failed to open clinical image index: " + opened_index.error().message());
  }
  std::shared_ptr<sql::Database> image_index = std::move(*opened_index);

  // 8. The content-addressed photo store over that index.
  auto opened_store = clinicalimage::store::ImageStore::Open(
      Context::Background(), config.ClinicalImageStoreDir, *image_index);
  if (!opened_store) {
    return Fatal("[Fatal]: Failed to initialize clinical image store: " +
                 opened_store.error().message());
  }
  std::shared_ptr<clinicalimage::store::ImageStore> image_store = std::move(*opened_store);

  // 9. How photos become JPEG for the models.
  clinicalimage::convert::JPEGConverterChoice converter =
      clinicalimage::convert::NewJPEGConverter(Context::Background());
  Say("[Image Conversion]: " + converter.capability);

  // 10. The photo classifier, the ingestion pipeline with its longitudinal
  // organiser, the inbox watcher; the journal extractor (its manager is
  // built once older day files are indexed).
  std::shared_ptr<clinicalimage::classify::OpenAIClinicalClassifier> classifier;
  if (local.only) {
    classifier = std::make_shared<clinicalimage::classify::OpenAIClinicalClassifier>(
        LocalAnswers(config, local.vision_model), "Ollama", local.vision_model);
  } else {
    clinicalimage::classify::OpenAIClassifierOptions classifier_options;
    classifier_options.APIKey = config.OpenAIAPIKey;
    classifier_options.Model = config.ImageModel;
    classifier_options.Endpoint = config.providers.openai_base_url + "/responses";
    classifier_options.retry = config.providers.retry;
    classifier = std::make_shared<clinicalimage::classify::OpenAIClinicalClassifier>(
        std::move(classifier_options));
  }
  clinicalimage::longitudinal::LongitudinalOptions longitudinal_options;
  longitudinal_options.PatientID = kPatientID;
  auto longitudinal = std::make_shared<clinicalimage::longitudinal::LongitudinalManager>(
      *image_index, std::move(longitudinal_options));
  clinicalimage::ingest::IngestionOptions ingestion;
  ingestion.InboxDir = config.InboxDir;
  ingestion.Classifier = classifier;
  ingestion.ExistingContext = ClassifierRecords(config, system_prompt.records, record_index.get());
  ingestion.Longitudinal = longitudinal.get();
  ingestion.PolicyVersion = kIngestionPolicyVersion;
  clinicalimage::ingest::IngestionPipeline pipeline(*image_store, *converter.converter,
                                                    std::move(ingestion));
  clinicalimage::ingest::WatcherOptions watching;
  watching.InboxDir = config.InboxDir;
  auto watcher = std::make_shared<clinicalimage::ingest::StructuredInboxWatcher>(
      pipeline, std::move(watching));

  // Turns on the local model keep their journal on it too; in local mode
  // every turn is one.
  auto local_extractor =
      std::make_shared<journal::intake::OpenAIExtractor>(LocalAnswers(config, local.chat_model));
  std::shared_ptr<journal::intake::OpenAIExtractor> extractor = local_extractor;
  if (!local.only) {
    journal::intake::OpenAIExtractorOptions extractor_options;
    extractor_options.APIKey = config.OpenAIAPIKey;
    extractor_options.Model = std::string(journal::intake::kDefaultExtractionModel);
    extractor_options.Endpoint = config.providers.openai_base_url + "/chat/completions";
    extractor_options.retry = config.providers.retry;
    extractor = std::make_shared<journal::intake::OpenAIExtractor>(std::move(extractor_options));
  }

  // 11. The journal's system of record; closed at clean-up from here on.
  auto opened_journal = journal::ledger::OpenTransactionStore(config.JournalDBPath);
  if (!opened_journal) {
    return Fatal("[Fatal]: Failed to open journal transaction store: " +
                 opened_journal.error().message());
  }
  std::shared_ptr<journal::ledger::TransactionStore> transactions = std::move(*opened_journal);

  // 12. The clinical (FHIR) projection; closed at clean-up from here on.
  auto opened_fhir = fhir::OpenStore(config.FHIRDBPath);
  if (!opened_fhir) {
    return Fatal("[Fatal]: Failed to open FHIR clinical projection store: " +
                 opened_fhir.error().message());
  }
  std::shared_ptr<fhir::Store> clinical = std::move(*opened_fhir);

  // 13. A damaged store must not be written to, nor anything else touched.
  fhir::IntegrityResult integrity;
  if (Status verified = clinical->Verify(Context::Background(), &integrity); !verified) {
    return Fatal("[Fatal]: FHIR clinical projection store failed integrity checks: " +
                 verified.error().message());
  }

  // 14. Entry lines that older versions wrote into the day files become
  // committed transactions once; the files themselves are never changed. A
  // line that cannot be imported (torn by a crash or a full disk, damaged)
  // is named by file and number, never shown, and passed over.
  int imported = 0;
  std::vector<journal::files::SkippedLine> skipped;
  Status indexed = transactions->ImportLegacyJSONL(Context::Background(), config.JournalsDir, Now(),
                                                   &imported, &skipped);
  for (const journal::files::SkippedLine& line : skipped) {
    Say("[Warning]: Journal line " + std::to_string(line.line) + " of " + line.path +
        " was skipped: " + line.reason + ". The file is left as it is.");
  }
  if (!indexed) {
    return Fatal("[Fatal]: Existing journals could not be indexed safely: " +
                 indexed.error().message());
  }
  if (imported > 0) {
    Say("[Journal]: Indexed " + std::to_string(imported) +
        " existing journal entries without modifying their JSONL files.");
  }

  // 15. The projector over both stores, and the manager over the store.
  auto projector = std::make_shared<fhir::JournalProjector>(clinical, transactions);
  journal::manager::ManagerOptions journal_options;
  journal_options.BaseDir = config.JournalsDir;
  journal_options.IntakeAuditDir = config.JournalIntakeDir;
  journal_options.import_skipped_lines = static_cast<int>(skipped.size());
  journal_options.local_extractor = local_extractor;
  auto journal_manager = std::make_shared<journal::manager::Manager>(
      extractor, transactions, projector, std::move(journal_options));

  // 16. Drafts that older versions left waiting for a confirmation click are
  // committed now, as every journal message is.
  Result<int> finalized = journal_manager->FinalizePendingDrafts(Context::Background());
  if (!finalized) {
    Say("[Warning]: Legacy journal drafts could not all be finalized: " +
        finalized.error().message());
  } else if (*finalized > 0) {
    Say("[Journal]: Finalized " + std::to_string(*finalized) +
        " legacy confirmation drafts as non-blocking records.");
  }

  // Copies (day-file lines, FHIR versions) that a failure left owed are made
  // from the ledger; only transactions recorded as incomplete are read.
  if (Result<int> repaired = journal_manager->ReconcileProjections(Context::Background());
      !repaired) {
    Say("[Warning]: Journal copies could not all be repaired: " + repaired.error().message());
  } else if (*repaired > 0) {
    Say("[Journal]: Repaired the day-file lines or FHIR versions of " + std::to_string(*repaired) +
        " journal transactions.");
  }

  // The kept conversations. Without them the chat still answers, keeping
  // nothing, so a failure only warns.
  std::shared_ptr<conversation::Store> conversations;
  if (auto opened = conversation::Store::Open(Context::Background(), config.conversation_db_path,
                                              {.now = nullptr});
      !opened) {
    Say("[Warning]: Conversations unavailable: " + opened.error().message());
  } else {
    conversations = std::move(*opened);
  }

  // Local mode keeps the patient's voice on this computer: a transcription
  // server elsewhere is never sent a recording.
  if (config.local.only && !config.local.transcription_url.empty() &&
      !net::IsLoopbackURL(config.local.transcription_url)) {
    Say("[Warning]: CORVANE_LOCAL_TRANSCRIPTION_URL does not name this computer; dictation is "
        "off in local mode.");
  }

  // 17. The HTTP service, with the exit action that ends serving.
  server::HttpServer& listener = **http;
  server::ServerOptions server_options;
  server_options.port = listener.Port();
  server_options.ImagesDir = config.PatientImagesDir;
  server_options.SecondOpinionDir = config.SecondOpinionDir;
  server_options.ReportsDir = path::Join({config.PatientDataDir, "Reports"});
  server_options.MarkdownToPDFPath = config.MarkdownToPDFPath;
  server_options.Engine = engine;
  server_options.PatientData = std::make_shared<const agent::PatientData>(std::move(patient));
  server_options.providers = config.providers;
  server_options.local = {config.local.only, config.local.chat_model, config.local.vision_model,
                          config.local.transcription_url};
  server_options.InstallationID = config.InstallationID;
  server_options.SystemPrompt = system_prompt.prompt;
  server_options.records_text = system_prompt.records;
  server_options.Records = record_index;
  server_options.RemoteConsult = consultation;
  server_options.Journal = journal_manager;
  server_options.InboxWatcher = watcher;
  server_options.longitudinal = longitudinal;
  server_options.image_store = image_store;
  server_options.conversations = conversations;
  server_options.fhir_store = clinical;
  server_options.Exit = [&listener] {
    listener.Shutdown(std::chrono::steady_clock::now() + kExitGrace);
  };
  const server::Server service(std::move(server_options));

  // 18. The page address.
  const std::string page = "http://" + listener.Address();

  // 19. The inbox watcher on its own thread until the stop signal.
  std::jthread inbox_thread([watcher](std::stop_token stop) { watcher->Start(stop); });

  // 20. The address line.
  Say(rule_dash);
  Say("🚀 Corvane Web App is running at: " + page);
  Say(rule_dash);
  // What the stores' page caches and the heap can spare: start-up's reading
  // and parsing now, a burst of requests once the page is still.
  auto return_memory = [record_index, image_index, transactions, clinical, conversations] {
    if (record_index != nullptr) record_index->ReleaseMemory();
    image_index->ReleaseMemory();
    transactions->DB()->ReleaseMemory();
    clinical->DB()->ReleaseMemory();
    if (conversations != nullptr) conversations->ReleaseMemory();
    platform::ReturnFreeMemory();
  };
  return_memory();

  // 21. The browser, half a second later; its failure is of no consequence.
  std::thread([page] {
    std::this_thread::sleep_for(kBrowserDelay);
    (void)platform::OpenBrowser(page);
  }).detach();

  // 22-23. Serve until the exit action.
  listener.WhenQuiet(kQuietBeforeReturningMemory, return_memory);
  Status served =
      listener.Serve([&service](server::HttpRequest& request) { return service.Handle(request); },
                     &server::Server::MaxBodyBytes);
  if (!served) Say("[Fatal]: Web server error: " + served.error().message());

  // 24. Clean-up: the watcher's stop signal, the journal's copies still
  // queued, the FHIR store, the transaction store, then the image index. A
  // pass in progress finishes first: closing the index under it could
  // consume an inbox photo without making it available.
  inbox_thread.request_stop();
  inbox_thread.join();
  journal_manager->WaitForCopies();
  (void)clinical->Close();
  (void)transactions->Close();
  (void)image_index->Close();
  if (conversations != nullptr) (void)conversations->Close();
  return 0;
}

}  // namespace corvane::app
