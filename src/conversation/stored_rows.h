#ifndef CORVANE_CONVERSATION_STORED_ROWS_H_
#define CORVANE_CONVERSATION_STORED_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records.h"
#include "core/result.h"
#include "core/time.h"
#include "sql/lease.h"

// Reading and writing the store's rows, shared by the conversation and the
// turn operations.
namespace corvane::conversation {

// "conversation not found", of kind kNotFound.
Error NotFound();

// The text form of every stored instant: UTC RFC 3339, trailing fraction
// zeros dropped, "Z".
std::string StoredTime(const Time& t);

// A stored instant read back; text that does not parse gives the zero time,
// so one damaged row cannot hide a conversation.
Time ParseStoredTime(std::string_view text);

// A count from the caller as an SQL LIMIT.
inline int64_t SqlLimit(std::size_t n) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(n < kMax ? n : kMax);
}

// Fails with NotFound() when the conversation does not exist.
Status CheckConversation(sql::Lease& lease, std::string_view id);

// The newest `limit` turns of a conversation with their attachments,
// oldest first.
Result<std::vector<Turn>> ReadTurns(sql::Lease& lease, std::string_view conversation_id,
                                    std::size_t limit);

}  // namespace corvane::conversation

#endif  // CORVANE_CONVERSATION_STORED_ROWS_H_
