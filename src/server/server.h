#ifndef CORVANE_SERVER_SERVER_H_
#define CORVANE_SERVER_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/memory_loader.h"
#include "agent/provider_endpoints.h"
#include "agent/record_index.h"
#include "core/context.h"
#include "core/json_value.h"
#include "core/result.h"
#include "core/shared_text.h"
#include "core/time.h"
#include "remote/consultation_client.h"
#include "server/http_message.h"

namespace corvane::agent {
class RazoraEngine;
}  // namespace corvane::agent
namespace corvane::clinicalimage::ingest {
class StructuredInboxWatcher;
}  // namespace corvane::clinicalimage::ingest
namespace corvane::journal::manager {
class Manager;
}  // namespace corvane::journal::manager

namespace corvane::server {

// The local web service: answers every request of the page on the loopback
// port. It holds what start-up built and has no mutable state of its own;
// the components it calls guard their own.
struct Server {
  // The local model engine: transcription, sanitising, the direct chat
  // path and the current model name.
  std::shared_ptr<agent::RazoraEngine> Engine;
  // The patient's records as loaded at start-up (sizes for the status).
  std::shared_ptr<const agent::PatientData> PatientData;

  std::string ImagesDir;          // the patient's image folder
  std::string SecondOpinionDir;   // saved second opinions
  std::string ReportsDir;         // saved reports
  std::string MarkdownToPDFPath;  // the external Markdown-to-PDF converter
  // How long the converter may run before it (and all it started) is
  // killed; the Markdown is kept either way.
  std::chrono::milliseconds PDFConversionTimeLimit = std::chrono::seconds(60);

  // Inbox photo delivery for chat messages (may be absent).
  std::shared_ptr<clinicalimage::ingest::StructuredInboxWatcher> InboxWatcher;
  // The journal manager (may be absent).
  std::shared_ptr<journal::manager::Manager> Journal;

  NowFn Now;  // the clock; empty means the system clock

  // Transcription for /api/transcribe-openai; empty means the built-in
  // OpenAI transcription with the environment's key at Providers.
  std::function<Result<std::string>(const Context&, std::string_view audio)> OpenAITranscriber;
  agent::ProviderEndpoints Providers;
  // RemoteConsult: the consultation client; absent when no credential
  // exists, and then the chat goes to a provider directly.
  std::shared_ptr<remote::RemoteConsultationClient> RemoteConsult;

  std::string InstallationID;  // sent with every consultation
  SharedText SystemPrompt;     // the local patient context for consultations
  // The records part of SystemPrompt and their index: records over the
  // context item's limit are sent as the sections that best match the turn.
  SharedText RecordsText;
  std::shared_ptr<const agent::RecordIndex> Records;
  std::function<void()> Exit;  // the exit action; may be empty

  // The listener's real port: the Host and Origin checks compare against it.
  uint16_t Port = 0;

  // Answers one request: the Host, Origin and fetch-metadata checks first,
  // then the redirect of a non-canonical path, then the route table, else
  // 404. Every reply carries the headers that keep other sites from
  // sniffing, embedding or framing it.
  HttpResponse Handle(HttpRequest& req);

  // The largest request body the route of `path` accepts, in bytes; the
  // transport answers 413 beyond it before reading any of the body.
  static uint64_t MaxBodyBytes(std::string_view path);

  // Now() when set, else the system clock (local zone).
  Time currentTime() const { return NowOr(Now); }

 private:
  using Endpoint = HttpResponse (Server::*)(HttpRequest&);

  // Which methods a route accepts; a handler answers 405 for the others.
  enum class Methods { kAny, kPost, kGetPost };

  struct Route {
    std::string_view path;
    bool prefix;  // matches the path and everything below it
    Methods methods;
    uint64_t max_body;  // bytes
    Endpoint endpoint;  // null while the endpoint's components do not exist
  };

  static std::span<const Route> routes();
  // The route that serves `path`, or null.
  static const Route* FindRoute(std::string_view path);
  HttpResponse Dispatch(HttpRequest& req);
  static bool Accepts(Methods methods, std::string_view method);

  // Stands in for an endpoint that is not built yet: its method rule holds,
  // anything else is "not found".
  HttpResponse notServedYet(HttpRequest& req, const Route& route);

  HttpResponse servePage(HttpRequest& req);
  HttpResponse handleExit(HttpRequest& req);
  HttpResponse handleChat(HttpRequest& req);
  HttpResponse handleSaveReport(HttpRequest& req);
  HttpResponse handleSaveSecondOpinion(HttpRequest& req);
  HttpResponse handleServeImage(HttpRequest& req);
  HttpResponse handleStatus(HttpRequest& req);
  json::OrderedJson photoIntakeStatus() const;
  // Each provider key setting and whether it is given.
  std::vector<std::pair<std::string, bool>> providerSettings() const;
  HttpResponse handleModel(HttpRequest& req);
  HttpResponse handleSanitizeInput(HttpRequest& req);
  HttpResponse handleOpenAITranscription(HttpRequest& req);
  HttpResponse handleJournalConfirm(HttpRequest& req);
  HttpResponse handleJournalDrafts(HttpRequest& req);

  // Sends one chat turn to the consultation service: the message, the
  // patient's records as context and the images as attachments. Fills
  // *response whenever the service's reply was decoded.
  Status callRemote(const Context& ctx, std::string_view message,
                    const std::vector<std::string>& imagePaths, std::string_view audio,
                    std::string_view provider, std::string_view model,
                    remote::ConsultationResponse* response);
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_SERVER_H_
