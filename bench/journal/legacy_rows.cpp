#include "journal/legacy_rows.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/sha256.h"
#include "core/time.h"
#include "journal/intake/categories.h"
#include "journal/ledger/stored_time.h"

namespace corvane::bench {
namespace {

// In the order they are bound below.
constexpr std::array<std::string_view, 8> kInserts = {
    "INSERT INTO raw_intakes (id, received_at, source, language, raw_text, sha256) "
    "VALUES (?, ?, ?, ?, ?, ?)",
    "INSERT INTO journal_transactions (id, raw_intake_id, state, contract_version, created_at, "
    "updated_at, committed_at, receipt_id) VALUES (?, ?, 'committed', 'legacy/1', ?, ?, ?, ?)",
    "INSERT INTO journal_operations (id, transaction_id, sequence, category, action, occurred_on, "
    "destination_date, target_entry_id, payload_json, confidence, requires_review) "
    "VALUES (?, ?, 0, ?, 'add', ?, NULL, NULL, ?, 1, 0)",
    "INSERT INTO journal_entries (id, operation_id, category, occurred_on, recorded_at, "
    "raw_intake_id, payload_json, lifecycle, superseded_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, 'active', NULL)",
    "INSERT INTO journal_receipts (id, transaction_id, committed_at, operation_count, "
    "effective_dates_json) VALUES (?, ?, ?, 1, ?)",
    "INSERT INTO journal_receipt_entries (receipt_id, entry_id) VALUES (?, ?)",
    "INSERT INTO journal_events (transaction_id, event_type, event_at, detail_json) "
    "VALUES (?, 'legacy_imported', ?, ?)",
    "INSERT INTO legacy_imports (source_entry_id, source_path, imported_at, transaction_id) "
    "VALUES (?, ?, ?, ?)",
};

class RowWriter {
 public:
  RowWriter(RawDatabase& db, std::string now) : db_(db), now_(std::move(now)) {}

  Status Prepare() {
    for (std::size_t i = 0; i < kInserts.size(); ++i) {
      Result<RawStatement> stmt = db_.Prepare(kInserts[i]);
      if (!stmt) return stmt.error();
      statements_[i] = std::move(*stmt);
    }
    return OkStatus();
  }

  // day is the file's, which decides the entry's day.
  Status Insert(const nlohmann::ordered_json& line, const std::string& source_path,
                const std::string& day) {
    const std::string& entry_id = line.at("entry_id").get_ref<const std::string&>();
    const std::string& timestamp = line.at("timestamp").get_ref<const std::string&>();
    const std::string& raw_text = line.at("raw_text").get_ref<const std::string&>();
    const std::string category = line.at("category").get<std::string>();
    const std::string payload = line.at("parsed").dump();
    const std::string recorded_at =
        journal::ledger::StoredTime(ParseRFC3339(timestamp).value_or(Time()));
    const std::string intake = "legacy-intake-" + entry_id;
    const std::string tx = "legacy-tx-" + entry_id;
    const std::string operation = "legacy-operation-" + entry_id;
    const std::string receipt = "legacy-receipt-" + entry_id;

    std::string hashed = "legacy";
    hashed += '\0';
    hashed += entry_id;

    sqlite3_stmt* s = statements_[0].get();
    BindText(s, 1, intake);
    BindText(s, 2, recorded_at);
    BindText(s, 3, line.at("source").get_ref<const std::string&>());
    BindText(s, 4, line.at("lang").get_ref<const std::string&>());
    BindText(s, 5, raw_text);
    BindText(s, 6, Sha256Hex(hashed));
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[1].get();
    BindText(s, 1, tx);
    BindText(s, 2, intake);
    BindText(s, 3, recorded_at);
    BindText(s, 4, recorded_at);
    BindText(s, 5, recorded_at);
    BindText(s, 6, receipt);
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[2].get();
    BindText(s, 1, operation);
    BindText(s, 2, tx);
    BindText(s, 3, category);
    BindText(s, 4, day);
    BindText(s, 5, payload);
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[3].get();
    BindText(s, 1, entry_id);
    BindText(s, 2, operation);
    BindText(s, 3, category);
    BindText(s, 4, day);
    BindText(s, 5, recorded_at);
    BindText(s, 6, intake);
    BindText(s, 7, payload);
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[4].get();
    BindText(s, 1, receipt);
    BindText(s, 2, tx);
    BindText(s, 3, recorded_at);
    BindText(s, 4, "[\"" + day + "\"]");
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[5].get();
    BindText(s, 1, receipt);
    BindText(s, 2, entry_id);
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[6].get();
    BindText(s, 1, tx);
    BindText(s, 2, now_);
    BindText(s, 3, nlohmann::ordered_json{{"source_path", source_path}}.dump());
    CORVANE_RETURN_IF_ERROR(db_.Run(s));

    s = statements_[7].get();
    BindText(s, 1, entry_id);
    BindText(s, 2, source_path);
    BindText(s, 3, now_);
    BindText(s, 4, tx);
    return db_.Run(s);
  }

 private:
  RawDatabase& db_;
  const std::string now_;
  std::array<RawStatement, kInserts.size()> statements_;
};

// The day files of one category folder, by path; none when it is missing.
std::vector<std::string> DayFiles(const std::string& folder, std::string_view category) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& item :
       std::filesystem::directory_iterator(folder + "/" + std::string(category), error)) {
    if (item.is_regular_file() && item.path().extension() == ".jsonl") {
      files.push_back(item.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Result<int> InsertLegacyRows(RawDatabase& db, const std::string& folder, const Time& now) {
  RowWriter writer(db, journal::ledger::StoredTime(now));
  CORVANE_RETURN_IF_ERROR(writer.Prepare());
  CORVANE_RETURN_IF_ERROR(db.Exec("BEGIN IMMEDIATE"));
  int inserted = 0;
  std::string text;
  for (std::string_view category : journal::intake::Categories) {
    for (const std::string& file : DayFiles(folder, category)) {
      const std::string day = std::filesystem::path(file).stem().string();
      std::ifstream in(file, std::ios::binary);
      while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        // Ordered, so that the payload keeps its members' order as the
        // import keeps its bytes.
        const auto line = nlohmann::ordered_json::parse(text, nullptr, false);
        if (line.is_discarded()) {
          (void)db.Exec("ROLLBACK");
          return Error("parse a line of " + file);
        }
        Status inserted_rows;
        try {
          inserted_rows = writer.Insert(line, file, day);
        } catch (const nlohmann::json::exception& e) {
          inserted_rows = Error(file + ": " + e.what());
        }
        if (!inserted_rows) {
          (void)db.Exec("ROLLBACK");
          return inserted_rows.error();
        }
        ++inserted;
      }
    }
  }
  CORVANE_RETURN_IF_ERROR(db.Exec("COMMIT"));
  return inserted;
}

}  // namespace corvane::bench
