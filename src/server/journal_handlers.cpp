// POST /api/journal/confirm and /api/journal/drafts: review of journal
// transactions that are still drafts, as thin adapters over the journal
// manager.
#include <string>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "journal/ledger/transaction_store.h"
#include "journal/manager/manager.h"
#include "server/reply.h"
#include "server/server.h"

namespace corvane::server {

namespace {

// These replies are key/value maps, but they embed fixed records whose field
// order must survive; so the outer keys are inserted in ascending order into
// an order-keeping object.
HttpResponse Reply(const json::OrderedJson& value) {
  HttpResponse res;
  WriteJSON(res, value);
  return res;
}

}  // namespace

HttpResponse Server::handleJournalConfirm(HttpRequest& req) const {
  if (options_.Journal == nullptr) return TextError(405, kMethodNotAllowedText);
  std::string token;
  bool approved = false;
  Status decoded = json::DecodeRequest(req.body, [&](json::ObjectReader& r) {
    r.Field("token", &token).Field("approved", &approved);
  });
  if (!decoded || TrimSpace(token).empty()) return TextError(400, "Invalid confirmation");

  constexpr std::string_view kGone = "Confirmation is no longer available";
  json::OrderedJson reply = json::OrderedJson::object();
  if (options_.Journal->HasLedger()) {
    Result<journal::manager::ConfirmedTransaction> confirmed =
        options_.Journal->ConfirmTransaction(req.ctx, token, approved);
    // A draft decided before is a conflict, not a missing token.
    if (!confirmed) {
      const bool decided =
          confirmed.error().message().starts_with(journal::ledger::kAlreadyDecided);
      return TextError(decided ? 409 : 404, kGone);
    }
    reply["receipt"] = confirmed->Receipt.ToJson();
    reply["saved"] = confirmed->Saved;
  } else {
    Result<journal::manager::ConfirmedEntry> confirmed = options_.Journal->Confirm(token, approved);
    if (!confirmed) return TextError(404, kGone);
    reply["category"] = confirmed->Entry.Category;
    reply["saved"] = confirmed->Saved;
  }
  reply["status"] = "ok";
  return Reply(reply);
}

HttpResponse Server::handleJournalDrafts(HttpRequest& req) const {
  if (options_.Journal == nullptr || !options_.Journal->HasLedger()) {
    return TextError(503, "Journal transactions unavailable");
  }
  if (req.method == "GET") {
    Result<std::vector<journal::ledger::DraftRecord>> drafts =
        options_.Journal->PendingTransactionDrafts(req.ctx);
    if (!drafts) return TextError(500, "Could not load drafts");
    json::OrderedJson list = nullptr;
    for (const journal::ledger::DraftRecord& draft : *drafts) list.push_back(draft.ToJson());
    json::OrderedJson reply = json::OrderedJson::object();
    reply["drafts"] = std::move(list);
    return Reply(reply);
  }
  if (req.method != "POST") return TextError(405, kMethodNotAllowedText);

  std::string token;
  std::string action;
  std::string correction;
  std::string source;
  Status decoded = json::DecodeRequest(req.body, [&](json::ObjectReader& r) {
    r.Field("token", &token)
        .Field("action", &action)
        .Field("correction", &correction)
        .Field("source", &source);
  });
  if (!decoded || TrimSpace(token).empty()) return TextError(400, "Invalid draft request");

  json::OrderedJson reply = json::OrderedJson::object();
  if (action == "cancel") {
    Result<journal::manager::ConfirmedTransaction> cancelled =
        options_.Journal->ConfirmTransaction(req.ctx, token, false);
    if (!cancelled) return TextError(409, "Draft cancellation failed");
    reply["cancelled"] = true;
  } else if (action == "confirm") {
    Result<journal::manager::ConfirmedTransaction> confirmed =
        options_.Journal->ConfirmTransaction(req.ctx, token, true);
    if (!confirmed) return TextError(409, confirmed.error().message());
    reply["receipt"] = confirmed->Receipt.ToJson();
    reply["saved"] = confirmed->Saved;
  } else if (action == "correct") {
    Result<journal::ledger::DraftRecord> draft =
        options_.Journal->ReviseTransaction(req.ctx, token, correction, source);
    if (!draft) return TextError(409, draft.error().message());
    reply["draft"] = draft->ToJson();
  } else {
    return TextError(400, "Unknown draft action");
  }
  return Reply(reply);
}

}  // namespace corvane::server
