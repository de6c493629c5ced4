#ifndef CORVANE_CONVERSATION_STORE_H_
#define CORVANE_CONVERSATION_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records.h"
#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "sql/database.h"

// The patient's conversations and their turns, kept in their own SQLite file
// (PatientData/System/Conversations.sqlite) so that a reload or a restart
// shows them again and the model's history can be read back.
//
// Only the conversation and its turns live here. Journal entries made from a
// turn live in the journal's database and photos in the clinical image store;
// deleting a conversation never touches either.
namespace corvane::conversation {

struct StoreOptions {
  NowFn now;  // empty: the system clock
};

// Safe to share between request threads: every call takes the connection's
// lease, and every write is one IMMEDIATE transaction, durable (synchronous
// FULL) when the call returns. An unknown conversation id fails with
// "conversation not found", of kind kNotFound.
class Store {
 public:
  // Opens (creating it and its folder) the database at `path` and brings
  // its schema up to date. Refuses a file that is not a database, a database
  // holding other tables and one of a newer schema. Does no work that grows
  // with the conversations kept.
  static Result<std::unique_ptr<Store>> Open(const Context& ctx, const std::string& path,
                                             StoreOptions options);

  Status Close();
  sql::Database* DB() const { return db_.get(); }

  // A new, empty conversation; it becomes the current one.
  Result<Conversation> Create(const Context& ctx);

  // The conversation with the most recent activity, without its turns;
  // created when there is none.
  Result<ConversationSummary> Current(const Context& ctx);

  // At most `limit` conversations, most recent activity first.
  Result<std::vector<ConversationSummary>> List(const Context& ctx, std::size_t limit);

  // The conversation with all its turns, oldest first.
  Result<Conversation> Get(const Context& ctx, std::string_view id);

  // Sets the title the patient chose (CleanTitle); a blank title fails with
  // "title must not be empty". A title set so is never replaced by the first
  // words of a later turn.
  Status Rename(const Context& ctx, std::string_view id, std::string_view title);

  // Removes the conversation with its turns and their attachment rows.
  Status Delete(const Context& ctx, std::string_view id);

  // Appends the patient's turn (status complete). A conversation without a
  // title takes the first words of a text that is not blank
  // (TitleFromFirstWords).
  Result<Turn> AddPatientTurn(const Context& ctx, std::string_view conversation_id,
                              const PatientTurn& turn);

  // Appends the physician's answer. The status must be complete, stopped or
  // failed; a journal outcome that is not empty must be one JSON value.
  Result<Turn> AddAnswer(const Context& ctx, std::string_view conversation_id,
                         const Answer& answer);

  // The newest `max_turns` turns, oldest first: the model's history, which
  // the caller trims further to its token budget.
  Result<std::vector<Turn>> History(const Context& ctx, std::string_view conversation_id,
                                    std::size_t max_turns);

  // What the store's page cache can spare, handed back while the process rests.
  void ReleaseMemory() { db_->ReleaseMemory(); }

 private:
  Store(std::unique_ptr<sql::Database> db, StoreOptions options);

  Result<Turn> AddTurn(const Context& ctx, std::string_view conversation_id, Turn turn);

  std::unique_ptr<sql::Database> db_;
  const StoreOptions options_;
};

}  // namespace corvane::conversation

#endif  // CORVANE_CONVERSATION_STORE_H_
