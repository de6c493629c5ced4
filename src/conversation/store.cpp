#include "conversation/store.h"

#include <limits>
#include <utility>

#include "conversation/store_migrations.h"
#include "conversation/stored_rows.h"
#include "conversation/title.h"
#include "core/random.h"
#include "sql/store.h"

namespace corvane::conversation {
namespace {

// Books are kept from the first version on, so a file without them must be
// new and empty; anything else in it belongs to another program, whose
// database this store must not write its tables into.
Result<int64_t> ExistingVersion(sql::Lease& lease) {
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT COUNT(*) FROM sqlite_master WHERE tbl_name <> 'schema_migrations' "
      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!row) return row.error();
  if (row->ColumnInt64(0) > 0) return Error("not a conversation store: it holds other tables");
  return 0;
}

// The newest version the books record. Versions beyond ours come from a
// newer program, whose data this one could misread or damage.
Status CheckSchemaVersion(sql::Database& db) {
  sql::Lease lease = db.Acquire();
  Result<sql::Statement> row =
      lease.QueryOne("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!row) return row.error();
  const int64_t version = row->ColumnInt64(0);
  const auto known = static_cast<int64_t>(StoreMigrationFiles().size());
  if (version > known) {
    return Error("database schema version " + std::to_string(version) +
                 " is newer than this program knows");
  }
  return OkStatus();
}

ConversationSummary ReadSummary(const sql::Statement& row) {
  ConversationSummary summary;
  summary.id = row.ColumnText(0);
  summary.title = row.ColumnText(1);
  summary.last_activity = ParseStoredTime(row.ColumnText(2));
  summary.turn_count = row.ColumnInt64(3);
  return summary;
}

constexpr const char* kNewest =
    "SELECT id, title, last_activity, turn_count FROM conversations "
    "ORDER BY activity_order DESC LIMIT ?";

// Inserts an empty conversation as the most recent one, inside the caller's
// write transaction.
Result<Conversation> InsertConversation(sql::Transaction& tx, const Time& now) {
  Result<std::string> id = NewUUID();
  if (!id) return id.error();
  const std::string at = StoredTime(now);
  Result<int64_t> inserted = tx.Execute(
      "INSERT INTO conversations (id, title, created_at, last_activity, activity_order) "
      "VALUES (?, '', ?, ?, (SELECT COALESCE(MAX(activity_order), 0) + 1 FROM conversations))",
      *id, at, at);
  if (!inserted) return inserted.error();
  Conversation conversation;
  conversation.id = std::move(*id);
  // Read back as stored, so the caller sees what a later Get returns.
  conversation.created_at = ParseStoredTime(at);
  conversation.last_activity = conversation.created_at;
  return conversation;
}

}  // namespace

Store::Store(std::unique_ptr<sql::Database> db, StoreOptions options)
    : db_(std::move(db)), options_(std::move(options)) {}

Result<std::unique_ptr<Store>> Store::Open(const Context& ctx, const std::string& path,
                                           StoreOptions options) {
  sql::StoreOptions store;
  store.migrations = StoreMigrationFiles();
  store.adopted = ExistingVersion;
  Result<std::unique_ptr<sql::Database>> db = sql::OpenStore(ctx, path, store);
  if (!db) return db.error();
  if (Status checked = CheckSchemaVersion(**db); !checked) {
    (void)(*db)->Close();
    return checked.error().Wrap("open " + path);
  }
  return std::unique_ptr<Store>(new Store(std::move(*db), std::move(options)));
}

Status Store::Close() { return db_->Close(); }

Result<Conversation> Store::Create(const Context& ctx) {
  const Time now = NowOr(options_.now);
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<Conversation> created = InsertConversation(*tx, now);
  if (!created) return created.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return created;
}

Result<ConversationSummary> Store::Current(const Context& ctx) {
  {
    sql::Lease lease = db_->Acquire(ctx);
    Result<sql::Statement> row = lease.QueryOne(kNewest, 1);
    if (row) return ReadSummary(*row);
    if (!row.error().Is(ErrorKind::kNoRows)) return row.error();
  }
  // None yet. Look again inside the write transaction, so that two first
  // requests at once make one conversation, not two.
  const Time now = NowOr(options_.now);
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  {
    Result<sql::Statement> row = tx->QueryOne(kNewest, 1);
    if (row) return ReadSummary(*row);
    if (!row.error().Is(ErrorKind::kNoRows)) return row.error();
  }
  Result<Conversation> created = InsertConversation(*tx, now);
  if (!created) return created.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return ConversationSummary{created->id, created->title, created->last_activity, 0};
}

Result<std::vector<ConversationSummary>> Store::List(const Context& ctx, std::size_t limit) {
  std::vector<ConversationSummary> summaries;
  if (limit == 0) return summaries;
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> stmt = lease.Prepare(kNewest);
  if (!stmt) return stmt.error();
  stmt->Bind(1, SqlLimit(limit));
  CORVANE_RETURN_IF_ERROR(
      stmt->ForEachRow([&](sql::Statement& row) { summaries.push_back(ReadSummary(row)); }));
  return summaries;
}

Result<Conversation> Store::Get(const Context& ctx, std::string_view id) {
  sql::Lease lease = db_->Acquire(ctx);
  Conversation conversation;
  {
    Result<sql::Statement> row = lease.QueryOne(
        "SELECT id, title, created_at, last_activity, turn_count FROM conversations "
        "WHERE id = ?",
        id);
    if (!row) return row.error().Is(ErrorKind::kNoRows) ? NotFound() : row.error();
    conversation.id = row->ColumnText(0);
    conversation.title = row->ColumnText(1);
    conversation.created_at = ParseStoredTime(row->ColumnText(2));
    conversation.last_activity = ParseStoredTime(row->ColumnText(3));
    conversation.turn_count = row->ColumnInt64(4);
  }
  Result<std::vector<Turn>> turns = ReadTurns(lease, id, std::numeric_limits<std::size_t>::max());
  if (!turns) return turns.error();
  conversation.turns = std::move(*turns);
  return conversation;
}

Status Store::Rename(const Context& ctx, std::string_view id, std::string_view title) {
  Result<std::string> clean = CleanTitle(title);
  if (!clean) return clean.error();
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<int64_t> changed =
      tx->Execute("UPDATE conversations SET title = ? WHERE id = ?", *clean, id);
  if (!changed) return changed.error();
  if (*changed == 0) return NotFound();
  return tx->Commit();
}

Status Store::Delete(const Context& ctx, std::string_view id) {
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  // Turns and their attachment rows go with it (ON DELETE CASCADE).
  Result<int64_t> changed = tx->Execute("DELETE FROM conversations WHERE id = ?", id);
  if (!changed) return changed.error();
  if (*changed == 0) return NotFound();
  return tx->Commit();
}

}  // namespace corvane::conversation
