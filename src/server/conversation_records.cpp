#include "server/conversation_records.h"

namespace corvane::server {

namespace {

json::OrderedJson TurnJson(const conversation::Turn& turn) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = turn.id;
  out["role"] = turn.role;
  out["text"] = turn.text;
  json::OrderedJson attachments = json::OrderedJson::array();
  for (const conversation::Attachment& attachment : turn.attachments) {
    json::OrderedJson item = json::OrderedJson::object();
    item["sha256"] = attachment.sha256;
    item["media_type"] = attachment.media_type;
    attachments.push_back(std::move(item));
  }
  json::SetUnlessEmpty(out, "attachments", attachments);
  json::SetUnlessEmpty(out, "provider", turn.provider);
  json::SetUnlessEmpty(out, "model", turn.model);
  out["time"] = turn.created_at.FormatRFC3339Nano();
  out["status"] = turn.status;
  json::SetUnlessEmpty(out, "error", turn.failure_text);
  json::SetUnlessEmpty(out, "journal", json::RawJson{turn.journal_outcome});
  json::SetUnlessEmpty(out, "report_title", turn.report_title);
  return out;
}

}  // namespace

json::OrderedJson SummaryJson(const conversation::ConversationSummary& summary) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["last_activity"] = summary.last_activity.FormatRFC3339Nano();
  out["turn_count"] = summary.turn_count;
  return out;
}

json::OrderedJson ConversationJson(const conversation::Conversation& conversation) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = conversation.id;
  out["title"] = conversation.title;
  out["created_at"] = conversation.created_at.FormatRFC3339Nano();
  out["last_activity"] = conversation.last_activity.FormatRFC3339Nano();
  json::OrderedJson turns = json::OrderedJson::array();
  for (const conversation::Turn& turn : conversation.turns) turns.push_back(TurnJson(turn));
  out["turns"] = std::move(turns);
  return out;
}

}  // namespace corvane::server
