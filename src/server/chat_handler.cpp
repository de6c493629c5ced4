// POST /api/chat: one turn of the conversation with the physician, answered
// whole as JSON or, with "stream", as Server-Sent Events.
#include <memory>
#include <utility>

#include "conversation/store.h"
#include "core/log.h"
#include "server/chat_records.h"
#include "server/chat_turn.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/sse.h"

namespace corvane::server {

namespace {

// The plain reply needs nothing before the end.
class QuietObserver final : public TurnObserver {
 public:
  void OnJournal(const ChatResponse&) override {}
  Status OnPiece(std::string_view) override { return OkStatus(); }
};

// Sends each part of the turn as an event: "journal" with the journal
// fields, "delta" with each piece of the answer, then "done" (the whole
// visible answer, its title, where it was kept) or "error".
class EventObserver final : public TurnObserver {
 public:
  explicit EventObserver(BodyStream& out) : out_(out) {}

  void OnJournal(const ChatResponse& journal_fields) override {
    Send("journal", JournalFieldsJson(journal_fields));
  }

  Status OnPiece(std::string_view text) override {
    json::OrderedJson data = json::OrderedJson::object();
    data["text"] = std::string(text);
    if (!Send("delta", data)) return Error("the patient stopped the answer", ErrorKind::kCanceled);
    return OkStatus();
  }

  void Finish(const ChatTurnResult& turn) {
    const ChatResponse& reply = turn.reply;
    json::OrderedJson data = json::OrderedJson::object();
    if (!reply.Error.empty()) {
      data["error"] = reply.Error;
      json::SetUnlessEmpty(data, "error_detail", reply.error_detail);
    } else {
      data["response"] = reply.Response;
      json::SetUnlessEmpty(data, "report_title", reply.ReportTitle);
      json::SetUnlessEmpty(data, "financial_notice", reply.FinancialNotice);
    }
    json::SetUnlessEmpty(data, "conversation_id", turn.conversation_id);
    json::SetUnlessEmpty(data, "turn_id", turn.answer_turn_id);
    Send(reply.Error.empty() ? "done" : "error", data);
  }

 private:
  bool Send(std::string_view name, const json::OrderedJson& data) {
    return out_.Write(SseEvent(name, data));
  }

  BodyStream& out_;
};

}  // namespace

HttpResponse Server::handleChat(HttpRequest& req) const {
  HttpResponse res;
  auto chat = std::make_shared<ChatRequest>();
  if (!json::DecodeRequest(req.body, chat.get())) {
    WriteHTTPError(res, 400, "Invalid JSON payload");
    return res;
  }

  // The conversation the turn is kept in: the one named, else the current
  // one. An unknown name is refused before anything runs.
  std::string conversation_id;
  if (options_.conversations != nullptr) {
    if (!chat->conversation_id.empty()) {
      Result<std::vector<conversation::Turn>> known =
          options_.conversations->History(req.ctx, chat->conversation_id, 0);
      if (!known && known.error().kind() == ErrorKind::kNotFound) {
        WriteHTTPError(res, 404, known.error().message());
        return res;
      }
      if (known) conversation_id = chat->conversation_id;
    } else if (Result<conversation::ConversationSummary> current =
                   options_.conversations->Current(req.ctx)) {
      conversation_id = current->id;
    }
    if (conversation_id.empty()) {
      LogLine("[Conversations]: no conversation to keep the turn in");
    }
  }

  if (!chat->stream) {
    QuietObserver quiet;
    WriteJSON(res, RunChatTurn(req.ctx, *chat, conversation_id, quiet).reply.ToJson());
    return res;
  }
  res.SetHeader("Content-Type", kEventStreamType);
  res.SetHeader("Cache-Control", "no-store");
  // The body is written after this returns: the Context is shared state (the
  // copy is cancelled with the request), and the server outlives its replies.
  res.stream_body = [this, ctx = req.ctx, chat, conversation_id](BodyStream& out) {
    EventObserver events(out);
    events.Finish(RunChatTurn(ctx, *chat, conversation_id, events));
  };
  return res;
}

}  // namespace corvane::server
