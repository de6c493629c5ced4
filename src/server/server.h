#ifndef CORVANE_SERVER_SERVER_H_
#define CORVANE_SERVER_SERVER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json_value.h"
#include "core/result.h"
#include "core/time.h"
#include "remote/consultation_client.h"
#include "server/chat_turn.h"
#include "server/http_message.h"
#include "server/server_options.h"

namespace corvane::server {

// The local web service: answers every request of the page on the loopback
// port. It is complete once built, holds what start-up built and has no
// mutable state of its own; the components it calls guard their own.
class Server {
 public:
  explicit Server(ServerOptions options) : options_(std::move(options)) {}

  // Answers one request: the Host, Origin and fetch-metadata checks first,
  // then the redirect of a non-canonical path, then the route table, else
  // 404. Every reply carries the headers that keep other sites from
  // sniffing, embedding or framing it.
  HttpResponse Handle(HttpRequest& req) const;

  // The largest request body the route of `path` accepts, in bytes; the
  // transport answers 413 beyond it before reading any of the body.
  static uint64_t MaxBodyBytes(std::string_view path);

  // The options' clock when set, else the system clock (local zone).
  Time currentTime() const { return NowOr(options_.Now); }

 private:
  using Endpoint = HttpResponse (Server::*)(HttpRequest&) const;

  // Which methods a route accepts; Dispatch answers 405 for the others.
  enum class Methods { kAny, kGet, kPost, kGetPost };

  struct Route {
    std::string_view path;
    bool prefix;  // matches the path and everything below it
    Methods methods;
    uint64_t max_body;  // bytes
    Endpoint endpoint;
  };

  static std::span<const Route> routes();
  // The route that serves `path`, or null.
  static const Route* FindRoute(std::string_view path);
  HttpResponse Dispatch(HttpRequest& req) const;
  static bool Accepts(Methods methods, std::string_view method);

  HttpResponse ServePage(HttpRequest& req) const;
  HttpResponse handleExit(HttpRequest& req) const;
  HttpResponse handleChat(HttpRequest& req) const;
  HttpResponse handleSaveReport(HttpRequest& req) const;
  HttpResponse handleSaveSecondOpinion(HttpRequest& req) const;
  HttpResponse handleServeImage(HttpRequest& req) const;
  HttpResponse handleStatus(HttpRequest& req) const;
  json::OrderedJson PhotoIntakeStatus() const;
  // Each provider key setting and whether it is given.
  std::vector<std::pair<std::string, bool>> ProviderSettings() const;
  HttpResponse handleModel(HttpRequest& req) const;
  HttpResponse handleSanitizeInput(HttpRequest& req) const;
  HttpResponse handleOpenAITranscription(HttpRequest& req) const;
  // A recording as text: in local mode by the local transcription server
  // only (refused when there is none), else by the given transcriber or
  // OpenAI's.
  Result<std::string> Dictate(const Context& ctx, std::string_view audio) const;
  HttpResponse handleJournalConfirm(HttpRequest& req) const;
  HttpResponse handleJournalDrafts(HttpRequest& req) const;
  HttpResponse HandleJournalEntries(HttpRequest& req) const;
  // The kept conversations: GET lists them, POST starts a new one.
  HttpResponse HandleConversations(HttpRequest& req) const;
  // One conversation: GET .../<id> (or .../current) with its turns, POST
  // .../<id>/rename, DELETE .../<id>.
  HttpResponse HandleConversation(HttpRequest& req) const;
  // Photo targets: the list, the patient's confirmation or rejection of a
  // proposed one, a target's timeline (.../<id>/timeline), and the stored
  // pictures they show, by content hash.
  HttpResponse HandleTargets(HttpRequest& req) const;
  HttpResponse HandleTargetConfirm(HttpRequest& req) const;
  HttpResponse HandleTargetReject(HttpRequest& req) const;
  HttpResponse HandleTarget(HttpRequest& req) const;
  HttpResponse HandleStoredPicture(HttpRequest& req) const;
  // GET /api/export/fhir: the whole record as a FHIR R4 Bundle download.
  HttpResponse HandleFHIRExport(HttpRequest& req) const;

  // One chat turn from the patient's message to the physician's answer,
  // kept in `conversation_id` when conversations are kept (empty: none).
  ChatTurnResult RunChatTurn(const Context& ctx, const ChatRequest& chat,
                             const std::string& conversation_id, TurnObserver& observer) const;

  // Sends one chat turn to the consultation service: the message, the
  // patient's records as context and the images as attachments. Fills
  // *response whenever the service's reply was decoded.
  Status callRemote(const Context& ctx, std::string_view message,
                    const std::vector<std::string>& image_paths, std::string_view audio,
                    std::string_view provider, std::string_view model,
                    remote::ConsultationResponse* response) const;

  const ServerOptions options_;
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_SERVER_H_
