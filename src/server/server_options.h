#ifndef CORVANE_SERVER_SERVER_OPTIONS_H_
#define CORVANE_SERVER_SERVER_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/memory_loader.h"
#include "agent/provider_endpoints.h"
#include "agent/record_index.h"
#include "core/context.h"
#include "core/result.h"
#include "core/shared_text.h"
#include "core/time.h"
#include "remote/consultation_client.h"

namespace corvane::agent {
class RazoraEngine;
}  // namespace corvane::agent
namespace corvane::clinicalimage::ingest {
class StructuredInboxWatcher;
}  // namespace corvane::clinicalimage::ingest
namespace corvane::clinicalimage::longitudinal {
class LongitudinalManager;
}  // namespace corvane::clinicalimage::longitudinal
namespace corvane::clinicalimage::store {
class ImageStore;
}  // namespace corvane::clinicalimage::store
namespace corvane::conversation {
class Store;
}  // namespace corvane::conversation
namespace corvane::fhir {
class Store;
}  // namespace corvane::fhir
namespace corvane::journal::manager {
class Manager;
}  // namespace corvane::journal::manager

namespace corvane::server {

// Local mode and the local models, as start-up read them.
struct LocalModeOptions {
  bool only = false;              // every model call stays on this computer
  std::string chat_model;         // the local chat model, which the page always offers
  std::string vision_model;       // the local model that classifies photos
  std::string transcription_url;  // the local transcription server's base; empty: none
};

// What the local web service is built from. The components marked "may be
// absent" are real states of a running service, each with its own answers.
struct ServerOptions {
  // The local model engine: transcription, sanitising, the direct chat
  // path and the current model name (may be absent).
  std::shared_ptr<agent::RazoraEngine> Engine;
  // The patient's records as loaded at start-up (sizes for the status).
  std::shared_ptr<const agent::PatientData> PatientData;

  std::string ImagesDir;          // the patient's image folder
  std::string SecondOpinionDir;   // saved second opinions
  std::string ReportsDir;         // saved reports
  std::string MarkdownToPDFPath;  // the external Markdown-to-PDF converter
  // How long the converter may run before it (and all it started) is
  // killed; the Markdown is kept either way.
  std::chrono::milliseconds pdf_conversion_time_limit = std::chrono::seconds(60);

  // Inbox photo delivery for chat messages (may be absent).
  std::shared_ptr<clinicalimage::ingest::StructuredInboxWatcher> InboxWatcher;
  // The photo targets the patient reviews, and the stored pictures their
  // timelines show (may be absent: then those routes answer 503).
  std::shared_ptr<clinicalimage::longitudinal::LongitudinalManager> longitudinal;
  std::shared_ptr<clinicalimage::store::ImageStore> image_store;
  // The journal manager (may be absent).
  std::shared_ptr<journal::manager::Manager> Journal;
  // The kept conversations (may be absent: then nothing of the chat is kept
  // and the conversation routes answer 503).
  std::shared_ptr<conversation::Store> conversations;
  // The FHIR projection of the record, for its export (may be absent: the
  // export then answers 503).
  std::shared_ptr<fhir::Store> fhir_store;

  NowFn Now;  // the clock; empty means the system clock

  // Transcription for /api/transcribe-openai outside local mode; empty
  // means the built-in OpenAI transcription with the environment's key at
  // Providers.
  std::function<Result<std::string>(const Context&, std::string_view audio)> OpenAITranscriber;
  agent::ProviderEndpoints providers;
  // In local mode every recording goes to the local transcription server,
  // or is refused; the status shows the mode and the local models.
  LocalModeOptions local;
  // The consultation client; absent when no credential exists, and then
  // the chat goes to a provider directly.
  std::shared_ptr<remote::RemoteConsultationClient> RemoteConsult;

  std::string InstallationID;  // sent with every consultation
  SharedText SystemPrompt;     // the local patient context for consultations
  // The records part of SystemPrompt and their index: records over the
  // context item's limit are sent as the sections that best match the turn.
  SharedText records_text;
  std::shared_ptr<const agent::RecordIndex> Records;
  std::function<void()> Exit;  // the exit action; may be empty

  // The listener's real port: the Host and Origin checks compare against it.
  uint16_t port = 0;
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_SERVER_OPTIONS_H_
