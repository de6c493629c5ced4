// One turn of the conversation with the physician, from the patient's
// message to the kept answer.
#include "server/chat_turn.h"

#include <optional>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "clinicalimage/ingest/inbox_watcher.h"
#include "conversation/store.h"
#include "core/log.h"
#include "core/path.h"
#include "core/strings.h"
#include "journal/manager/manager.h"
#include "remote/protocol.h"
#include "server/journal_outcome.h"
#include "server/message_assembly.h"
#include "server/model_history.h"
#include "server/report_title.h"
#include "server/server.h"
#include "server/upload_files.h"
#include "server/visible_answer.h"

namespace corvane::server {

namespace {

// The newest turns read back as the model's history; the engine's budget
// then keeps what fits the model's window.
constexpr size_t kHistoryTurns = 200;

bool IsLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Inbox photos reach the turn as stored JPEGs, named by their content's
// hash: the conversation keeps that reference, never the bytes.
std::vector<conversation::Attachment> StoredPhotoReferences(
    const std::vector<std::string>& image_paths) {
  std::vector<conversation::Attachment> attachments;
  for (const std::string& image : image_paths) {
    std::string name = path::Base(image);
    if (!name.ends_with(".jpg")) continue;
    name.resize(name.size() - 4);
    if (name.size() == 64 && IsLowerHex(name)) attachments.push_back({name, "image/jpeg"});
  }
  return attachments;
}

// Keeps what the patient sent; a failure to keep it is logged and the turn
// goes on (the answer matters more than its record).
void KeepPatientTurn(conversation::Store& store, const std::string& conversation_id,
                     const ChatRequest& chat, std::vector<conversation::Attachment> attachments,
                     const std::string& provider, const std::string& model) {
  conversation::PatientTurn turn{chat.Message, std::move(attachments), provider, model};
  // Kept whatever happens to the request: the patient's words were sent.
  if (auto kept = store.AddPatientTurn(Context::Background(), conversation_id, turn); !kept) {
    LogLine("[Conversations]: keeping the message failed: " + kept.error().message());
  }
}

}  // namespace

ChatTurnResult Server::RunChatTurn(const Context& ctx, const ChatRequest& chat,
                                   const std::string& conversation_id,
                                   TurnObserver& observer) const {
  ChatTurnResult result;
  conversation::Store* conversations =
      conversation_id.empty() ? nullptr : options_.conversations.get();

  // The workflow text: the transcript of a recording, else the typed
  // message. Only the journal reads it, so without one nothing is
  // transcribed here. In local mode the recording stays on this computer.
  std::string workflow = chat.Message;
  if (!chat.Audio.empty() && options_.Journal != nullptr &&
      (options_.local.only || options_.Engine != nullptr)) {
    Result<std::string> transcript = options_.local.only
                                         ? Dictate(ctx, chat.Audio)
                                         : options_.Engine->TranscribeAudio(ctx, chat.Audio);
    if (transcript && !TrimSpace(*transcript).empty()) workflow = *transcript;
  }

  // Every non-blank turn is offered to the journal before the physician
  // answers; what it committed stands whatever happens to the model call.
  // A turn for the local model has its journal read by the local model too.
  const std::string provider = chat.Provider.empty() ? kDefaultChatProvider : chat.Provider;
  const std::string model = chat.Model.empty() ? kDefaultChatModel : chat.Model;
  const journal::manager::ExtractionModel extraction =
      options_.Engine != nullptr && options_.Engine->RoutesToOllama(provider, model)
          ? journal::manager::ExtractionModel::kLocal
          : journal::manager::ExtractionModel::kCloud;
  JournalOutcome journal;
  if (options_.Journal != nullptr && !TrimSpace(workflow).empty()) {
    journal = JournalOutcomeOf(options_.Journal->Process(
        ctx, workflow, chat.Source == "voice" ? "voice" : "user_text", extraction));
  }
  ChatResponse journal_fields;
  withJournalOutcome(journal_fields, journal);
  observer.OnJournal(journal_fields);

  // Photos waiting in the inbox lead the turn's images. They stay waiting
  // until an answer came back, so a failed turn offers them again.
  std::vector<std::string> images;
  clinicalimage::ingest::Delivery delivery;
  bool inbox_failed = false;
  std::string inbox_failure;
  if (options_.InboxWatcher != nullptr) {
    Result<clinicalimage::ingest::Delivery> pending =
        options_.InboxWatcher->PendingForMessage(ctx, workflow);
    if (!pending) {
      inbox_failed = true;
      inbox_failure = pending.error().message();
    } else {
      delivery = std::move(*pending);
      images = delivery.ImagePaths;
    }
  }

  // The conversation so far, read before this turn joins it.
  std::optional<std::vector<agent::EarlierTurn>> earlier;
  if (conversations != nullptr) {
    Result<std::vector<conversation::Turn>> kept =
        conversations->History(ctx, conversation_id, kHistoryTurns);
    if (kept) {
      earlier = ModelHistory(*kept, options_.ImagesDir);
    } else {
      LogLine("[Conversations]: reading the history failed: " + kept.error().message());
    }
    KeepPatientTurn(*conversations, conversation_id, chat, StoredPhotoReferences(images), provider,
                    model);
  }

  std::vector<std::string> events = JournalEvents(journal);
  if (inbox_failed) {
    events.push_back("Structured Inbox delivery check failed: " + inbox_failure);
  } else {
    events.insert(events.end(), delivery.Events.begin(), delivery.Events.end());
  }
  auto acknowledge = [&]() -> Status {
    if (options_.InboxWatcher == nullptr || delivery.IngestionIDs.empty()) return OkStatus();
    return options_.InboxWatcher->Acknowledge(ctx, delivery.IngestionIDs);
  };

  UploadedImages uploads;  // deleted when the turn ends, whatever happens
  for (size_t i = 0; i < chat.Images.size(); ++i) {
    if (auto path = uploads.Add(i, chat.Images[i])) images.push_back(*path);
  }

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

  ChatResponse& reply = result.reply;
  std::string shown;  // what the patient has seen of the answer so far
  VisibleAnswerStream visible_stream;
  auto show = [&](std::string_view piece) -> Status {
    if (piece.empty()) return OkStatus();
    shown.append(piece);
    return observer.OnPiece(piece);
  };
  if (options_.RemoteConsult != nullptr) {
    remote::ConsultationResponse consultation;
    Status consulted =
        callRemote(ctx, model_message, images, chat.Audio, provider, model, &consultation);
    if (!consulted) {
      reply.Error = kServiceUnavailableText;
      result.stopped = ctx.IsCancelled();
    } else {
      (void)acknowledge();
      ReportMetadata answer = extractReportMetadata(consultation.Answer);
      // The consultation answers whole: it is shown as one piece.
      (void)show(answer.visible);
      reply.Response = answer.visible;
      reply.ReportTitle = answer.title;
      reply.FinancialNotice = consultation.FinancialNotice;
    }
  } else {
    // A streamed reply shows each piece as it arrives, hidden title aside;
    // a plain one asks the provider for the whole answer, as it always has.
    const agent::AnswerSink sink = [&](std::string_view piece) {
      return show(visible_stream.Add(piece));
    };
    Result<std::string> answer =
        options_.Engine != nullptr
            ? options_.Engine->CallUniversalProviderWithAudio(
                  ctx, model_message, images, chat.Audio, provider, model,
                  chat.stream ? sink : nullptr, earlier ? &*earlier : nullptr)
            : Result<std::string>(Error("model engine is not configured"));
    if (!answer) {
      reply.Error = publicProviderError(answer.error());
      reply.error_detail = ProviderErrorDetail(answer.error());
      result.stopped = answer.error().Is(ErrorKind::kCanceled);
      LogProviderFailure("Chat", answer.error());
    } else {
      if (Status acknowledged = acknowledge(); !acknowledged) {
        LogLine("[Structured Inbox]: model response succeeded but acknowledgement failed: " +
                acknowledged.error().message());
      }
      (void)show(visible_stream.Finish());
      ReportMetadata visible = extractReportMetadata(*answer);
      reply.Response = visible.visible;
      reply.ReportTitle = visible.title;
    }
  }
  withJournalOutcome(reply, journal);

  if (conversations != nullptr) {
    conversation::Answer kept;
    kept.provider = provider;
    kept.model = model;
    kept.journal_outcome = json::Encode(JournalFieldsJson(reply));
    if (kept.journal_outcome == "{}") kept.journal_outcome.clear();
    if (result.stopped) {
      kept.status = std::string(conversation::kStatusStopped);
      kept.text = shown;
    } else if (!reply.Error.empty()) {
      kept.status = std::string(conversation::kStatusFailed);
      kept.failure_text = reply.Error;
    } else {
      kept.text = reply.Response;
      kept.report_title = reply.ReportTitle;
    }
    // Kept even when the patient went away: the record says how it ended.
    Result<conversation::Turn> stored =
        conversations->AddAnswer(Context::Background(), conversation_id, kept);
    if (!stored) {
      LogLine("[Conversations]: keeping the answer failed: " + stored.error().message());
    } else {
      result.conversation_id = conversation_id;
      result.answer_turn_id = stored->id;
    }
  }
  return result;
}

}  // namespace corvane::server
