// POST /api/chat: one turn of the conversation with the physician.
#include "agent/engine.h"
#include "clinicalimage/ingest/inbox_watcher.h"
#include "core/log.h"
#include "core/strings.h"
#include "journal/manager/manager.h"
#include "remote/protocol.h"
#include "server/chat_records.h"
#include "server/journal_outcome.h"
#include "server/message_assembly.h"
#include "server/reply.h"
#include "server/report_title.h"
#include "server/server.h"
#include "server/upload_files.h"

namespace corvane::server {

HttpResponse Server::handleChat(HttpRequest& req) const {
  HttpResponse res;
  ChatRequest chat;
  if (!json::DecodeRequest(req.body, &chat)) {
    WriteHTTPError(res, 400, "Invalid JSON payload");
    return res;
  }

  // The workflow text: the transcript of a recording, else the typed
  // message. Only the journal reads it, so without one nothing is
  // transcribed here.
  std::string workflow = chat.Message;
  if (!chat.Audio.empty() && options_.Journal != nullptr && options_.Engine != nullptr) {
    Result<std::string> transcript = options_.Engine->TranscribeAudio(req.ctx, chat.Audio);
    if (transcript && !TrimSpace(*transcript).empty()) workflow = *transcript;
  }

  // Every non-blank turn is offered to the journal before the physician
  // answers; what it committed stands whatever happens to the model call.
  JournalOutcome journal;
  if (options_.Journal != nullptr && !TrimSpace(workflow).empty()) {
    journal = JournalOutcomeOf(options_.Journal->Process(
        req.ctx, workflow, chat.Source == "voice" ? "voice" : "user_text"));
  }
  std::vector<std::string> events = JournalEvents(journal);

  // Photos waiting in the inbox lead the turn's images. They stay waiting
  // until an answer came back, so a failed turn offers them again.
  std::vector<std::string> images;
  clinicalimage::ingest::Delivery delivery;
  if (options_.InboxWatcher != nullptr) {
    Result<clinicalimage::ingest::Delivery> pending =
        options_.InboxWatcher->PendingForMessage(req.ctx, workflow);
    if (!pending) {
      events.push_back("Structured Inbox delivery check failed: " + pending.error().message());
    } else {
      delivery = std::move(*pending);
      images = delivery.ImagePaths;
      events.insert(events.end(), delivery.Events.begin(), delivery.Events.end());
    }
  }
  auto acknowledge = [&]() -> Status {
    if (options_.InboxWatcher == nullptr || delivery.IngestionIDs.empty()) return OkStatus();
    return options_.InboxWatcher->Acknowledge(req.ctx, delivery.IngestionIDs);
  };

  UploadedImages uploads;  // deleted when the turn ends, whatever happens
  for (size_t i = 0; i < chat.Images.size(); ++i) {
    if (auto path = uploads.Add(i, chat.Images[i])) images.push_back(*path);
  }

  const std::string provider = chat.Provider.empty() ? kDefaultChatProvider : chat.Provider;
  const std::string model = chat.Model.empty() ? kDefaultChatModel : chat.Model;
  std::string model_message =
      conversationFirstMessageForProviderAt(chat.Message, events, currentTime(), provider, model);
  if (options_.Journal != nullptr) {
    Result<std::string> context = options_.Journal->ContextForMessage(currentTime(), workflow);
    if (!context) {
      LogLine("[Journal Context]: refresh failed: " + context.error().message());
    } else {
      model_message += "\n\n" + *context;
    }
  }

  ChatResponse reply;
  if (options_.RemoteConsult != nullptr) {
    remote::ConsultationResponse consultation;
    Status consulted =
        callRemote(req.ctx, model_message, images, chat.Audio, provider, model, &consultation);
    if (!consulted) {
      reply.Error = kServiceUnavailableText;
    } else {
      (void)acknowledge();
      ReportMetadata answer = extractReportMetadata(consultation.Answer);
      reply.Response = answer.visible;
      reply.ReportTitle = answer.title;
      reply.FinancialNotice = consultation.FinancialNotice;
    }
  } else {
    Result<std::string> answer =
        options_.Engine != nullptr
            ? options_.Engine->CallUniversalProviderWithAudio(req.ctx, model_message, images,
                                                              chat.Audio, provider, model)
            : Result<std::string>(Error("model engine is not configured"));
    if (!answer) {
      reply.Error = publicProviderError(answer.error());
      reply.error_detail = ProviderErrorDetail(answer.error());
      LogProviderFailure("Chat", answer.error());
    } else {
      if (Status acknowledged = acknowledge(); !acknowledged) {
        LogLine("[Structured Inbox]: model response succeeded but acknowledgement failed: " +
                acknowledged.error().message());
      }
      ReportMetadata visible = extractReportMetadata(*answer);
      reply.Response = visible.visible;
      reply.ReportTitle = visible.title;
    }
  }
  withJournalOutcome(reply, journal);
  WriteJSON(res, reply.ToJson());
  return res;
}

}  // namespace corvane::server
