// POST /api/chat: one turn of the conversation with the physician.
#include "agent/engine.h"
#include "core/strings.h"
#include "remote/protocol.h"
#include "server/chat_records.h"
#include "server/journal_outcome.h"
#include "server/message_assembly.h"
#include "server/reply.h"
#include "server/report_title.h"
#include "server/server.h"
#include "server/upload_files.h"

namespace corvane::server {

HttpResponse Server::handleChat(HttpRequest& req) {
  HttpResponse res;
  if (req.method != "POST") {
    WriteHTTPError(res, 405, kMethodNotAllowedText);
    return res;
  }
  ChatRequest chat;
  if (!json::DecodeRequest(req.body, &chat)) {
    WriteHTTPError(res, 400, "Invalid JSON payload");
    return res;
  }

  // The journal and the inbox hook in here once they are wired: the
  // workflow text (the transcript of a recording, else the typed message)
  // goes to the journal, and the inbox's delivered photos lead the turn's
  // images.
  JournalOutcome journal;
  std::vector<std::string> events = journalEvents(journal);
  std::vector<std::string> images;

  UploadedImages uploads;  // deleted when the turn ends, whatever happens
  for (size_t i = 0; i < chat.Images.size(); ++i) {
    if (auto path = uploads.Add(i, chat.Images[i])) images.push_back(*path);
  }

  const std::string provider = chat.Provider.empty() ? kDefaultChatProvider : chat.Provider;
  const std::string model = chat.Model.empty() ? kDefaultChatModel : chat.Model;
  const std::string model_message =
      conversationFirstMessageForProviderAt(chat.Message, events, currentTime(), provider, model);

  ChatResponse reply;
  if (RemoteConsult != nullptr) {
    remote::ConsultationResponse consultation;
    Status consulted =
        callRemote(req.ctx, model_message, images, chat.Audio, provider, model, &consultation);
    if (!consulted) {
      reply.Error = kServiceUnavailableText;
    } else {
      ReportMetadata answer = extractReportMetadata(consultation.Answer);
      reply.Response = answer.visible;
      reply.ReportTitle = answer.title;
      reply.FinancialNotice = consultation.FinancialNotice;
    }
  } else {
    Result<std::string> answer =
        Engine != nullptr ? Engine->CallUniversalProviderWithAudio(req.ctx, model_message, images,
                                                                   chat.Audio, provider, model)
                          : Result<std::string>(Error("model engine is not configured"));
    if (!answer) {
      reply.Error = publicProviderError(answer.error());
    } else {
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
