#ifndef CORVANE_AGENT_RECORD_INDEX_H_
#define CORVANE_AGENT_RECORD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory_loader.h"
#include "core/result.h"
#include "sql/database.h"

namespace corvane::agent {

// A full-text index of the patient's record files, cut into sections (a
// Markdown heading, or a line that starts with a date, opens one), so that
// records larger than a model's window can be sent in part: the sections
// that best match the conversation.
//
// The index lives in its own SQLite file and survives restarts; Sync brings
// it up to date and reads only files whose size or modification time moved.
// Safe to share between threads: every use takes the connection's lease.
class RecordIndex {
 public:
  static Result<std::unique_ptr<RecordIndex>> Open(const std::string& path);

  struct SyncStats {
    std::size_t indexed = 0;  // files read and (re)cut into sections
    std::size_t removed = 0;  // files gone from the folder
  };
  // Makes the index hold exactly these files as they are now on disk. A
  // file whose size and modification time match the index is not read; one
  // that changed is re-cut only when its SHA-256 changed too. A file that
  // cannot be read is left out, as LoadPatientData leaves it out.
  Result<SyncStats> Sync(const std::vector<RecordFile>& files);

  // The sections that best match `query` (BM25; newer dates first among
  // equals), then the newest of the rest, until maxBytes is filled. They are
  // returned in record order, each file's under one DOCUMENT heading.
  Result<std::string> Select(std::string_view query, std::size_t max_bytes) const;

  // What the index's page cache can spare, handed back while the process rests.
  void ReleaseMemory() const { db_->ReleaseMemory(); }

 private:
  explicit RecordIndex(std::unique_ptr<sql::Database> db) : db_(std::move(db)) {}

  // A section as the newest-first fill sees it: its row and its cost.
  struct Charged {
    int64_t rowid;
    std::size_t bytes;
  };
  // Every section, newest first. Read once and kept: ordering them on each
  // search would read the whole index every turn. Sync forgets the list
  // (inside its transaction) whenever sections change.
  Result<std::shared_ptr<const std::vector<Charged>>> NewestFirst(sql::Lease& lease) const;
  void ForgetNewest();

  std::unique_ptr<sql::Database> db_;
  mutable std::mutex newest_mu_;
  mutable std::shared_ptr<const std::vector<Charged>> newest_;  // guarded by newest_mu_
};

// A record section: its text (heading line included) and the first
// YYYY-MM-DD date on its heading line, empty when there is none.
struct RecordSection {
  std::string_view text;
  std::string date;
};
std::vector<RecordSection> SplitRecordSections(std::string_view content);

// The words of free text as an FTS5 query that matches any of them; empty
// when the text holds no words.
std::string MatchAnyWord(std::string_view text);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_RECORD_INDEX_H_
