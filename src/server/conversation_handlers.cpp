// The kept conversations: list, start, show, rename and delete.
#include "conversation/store.h"
#include "conversation/title.h"
#include "core/json.h"
#include "server/conversation_records.h"
#include "server/reply.h"
#include "server/server.h"

namespace corvane::server {

namespace {

// The page lists this many; older ones stay kept.
constexpr size_t kListedConversations = 200;

constexpr std::string_view kConversationsPrefix = "/api/conversations/";

HttpResponse Reply(const json::OrderedJson& value) {
  HttpResponse res;
  WriteJSON(res, value);
  return res;
}

// A store failure: unknown ids are the patient's 404, the rest our 500.
HttpResponse StoreFailure(const Error& error) {
  if (error.kind() == ErrorKind::kNotFound) return TextError(404, error.message());
  return TextError(500, "Could not read or write the conversation");
}

}  // namespace

HttpResponse Server::HandleConversations(HttpRequest& req) const {
  conversation::Store* store = options_.conversations.get();
  if (store == nullptr) return TextError(503, "Conversations are not available");
  if (req.method == "POST") {
    Result<conversation::Conversation> created = store->Create(req.ctx);
    if (!created) return StoreFailure(created.error());
    json::OrderedJson reply = json::OrderedJson::object();
    reply["conversation"] = ConversationJson(*created);
    return Reply(reply);
  }
  Result<std::vector<conversation::ConversationSummary>> listed =
      store->List(req.ctx, kListedConversations);
  if (!listed) return StoreFailure(listed.error());
  json::OrderedJson list = json::OrderedJson::array();
  for (const conversation::ConversationSummary& summary : *listed) {
    list.push_back(SummaryJson(summary));
  }
  json::OrderedJson reply = json::OrderedJson::object();
  reply["conversations"] = std::move(list);
  return Reply(reply);
}

HttpResponse Server::HandleConversation(HttpRequest& req) const {
  conversation::Store* store = options_.conversations.get();
  if (store == nullptr) return TextError(503, "Conversations are not available");
  std::string_view rest = std::string_view(req.path).substr(kConversationsPrefix.size());
  std::string_view action;
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    action = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  if (rest.empty()) return TextError(404, kNotFoundText);
  std::string id(rest);

  if (action == "rename") {
    if (req.method != "POST") return TextError(405, kMethodNotAllowedText);
    std::string title;
    Status decoded =
        json::DecodeRequest(req.body, [&](json::ObjectReader& r) { r.Field("title", &title); });
    if (!decoded) return TextError(400, "Invalid JSON payload");
    if (Result<std::string> clean = conversation::CleanTitle(title); !clean) {
      return TextError(400, clean.error().message());
    }
    Status renamed = store->Rename(req.ctx, id, title);
    if (!renamed) return StoreFailure(renamed.error());
    return Reply(json::OrderedJson{{"status", "ok"}});
  }
  if (!action.empty()) return TextError(404, kNotFoundText);

  if (req.method == "DELETE") {
    if (id == "current") return TextError(405, kMethodNotAllowedText);
    Status deleted = store->Delete(req.ctx, id);
    if (!deleted) return StoreFailure(deleted.error());
    return Reply(json::OrderedJson{{"status", "deleted"}});
  }
  if (req.method != "GET") return TextError(405, kMethodNotAllowedText);
  if (id == "current") {
    Result<conversation::ConversationSummary> current = store->Current(req.ctx);
    if (!current) return StoreFailure(current.error());
    id = current->id;
  }
  Result<conversation::Conversation> found = store->Get(req.ctx, id);
  if (!found) return StoreFailure(found.error());
  json::OrderedJson reply = json::OrderedJson::object();
  reply["conversation"] = ConversationJson(*found);
  return Reply(reply);
}

}  // namespace corvane::server
