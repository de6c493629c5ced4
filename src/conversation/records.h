#ifndef CORVANE_CONVERSATION_RECORDS_H_
#define CORVANE_CONVERSATION_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace corvane::conversation {

// Who spoke a turn.
inline constexpr std::string_view kRolePatient = "patient";
inline constexpr std::string_view kRolePhysician = "physician";

// How a turn ended. A patient turn is always complete.
inline constexpr std::string_view kStatusComplete = "complete";
inline constexpr std::string_view kStatusStopped = "stopped";  // the patient stopped the answer
inline constexpr std::string_view kStatusFailed = "failed";

// A photo already kept in the clinical image store, referenced by the
// SHA-256 of its stored object (64 lower-case hex digits); the bytes stay
// there.
struct Attachment {
  std::string sha256;
  std::string media_type;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct Turn {
  int64_t id = 0;  // increasing over the whole store, never reused
  std::string conversation_id;
  std::string role;
  std::string text;
  std::vector<Attachment> attachments;  // in the patient's order
  std::string provider;
  std::string model;
  Time created_at;
  std::string status;
  std::string failure_text;  // what the patient was shown; may be empty
  // The chat reply's "journal_status", "journal_category" and
  // "journal_pending" as one JSON text, kept as given; may be empty.
  std::string journal_outcome;
  std::string report_title;
};

// One line of the conversation list.
struct ConversationSummary {
  std::string id;
  std::string title;  // empty until the first patient text or a rename
  Time last_activity;
  int64_t turn_count = 0;
};

struct Conversation {
  std::string id;
  std::string title;
  Time created_at;
  Time last_activity;
  int64_t turn_count = 0;
  std::vector<Turn> turns;  // oldest first
};

// What the patient sent.
struct PatientTurn {
  std::string text;
  std::vector<Attachment> attachments;
  std::string provider;
  std::string model;
};

// The physician's answer to the turn before it.
struct Answer {
  std::string text;
  std::string status = std::string(kStatusComplete);
  std::string failure_text;
  std::string provider;
  std::string model;
  std::string journal_outcome;
  std::string report_title;
};

}  // namespace corvane::conversation

#endif  // CORVANE_CONVERSATION_RECORDS_H_
