#ifndef CORVANE_SERVER_CONVERSATION_RECORDS_H_
#define CORVANE_SERVER_CONVERSATION_RECORDS_H_

#include "conversation/records.h"
#include "core/json.h"

namespace corvane::server {

// {"id", "title", "last_activity", "turn_count"}: one line of the list.
json::OrderedJson SummaryJson(const conversation::ConversationSummary& summary);

// {"id", "title", "created_at", "last_activity", "turns": [...]}. A turn is
// {"id", "role", "text", "attachments": [{"sha256", "media_type"}],
// "provider", "model", "time", "status", "error", "journal",
// "report_title"}, its empty fields left out; "journal" holds the chat
// reply's journal fields as they were answered.
json::OrderedJson ConversationJson(const conversation::Conversation& conversation);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_CONVERSATION_RECORDS_H_
