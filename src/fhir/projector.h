#ifndef CORVANE_FHIR_PROJECTOR_H_
#define CORVANE_FHIR_PROJECTOR_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "fhir/store.h"
#include "journal/ledger/ledger_records.h"
#include "journal/ledger/transaction_store.h"
#include "journal/manager/manager.h"

// Turns the operations of a committed journal transaction into FHIR
// resources: lab results, measurements and symptoms become Observations,
// medication intake MedicationStatements. A correction of an entry is a new
// version of the same resource; a cancel, or a correction that leaves nothing
// to show, withdraws it (entered-in-error).
namespace corvane::fhir {

inline constexpr std::string_view kJournalEntrySourceSystem = "corvane-journal-entry";
// The local code system of clinical terms, and UCUM.
inline constexpr std::string_view kClinicalTermsSystem =
    "https://corvane.app/fhir/CodeSystem/clinical-terms";
inline constexpr std::string_view kUCUMSystem = "http://unitsofmeasure.org";

class JournalProjector : public journal::manager::ReceiptProjector {
 public:
  // Reads transactions from `journal` and writes resources into `store`;
  // `now` (empty: the system clock) stamps the source mappings.
  JournalProjector(std::shared_ptr<fhir::Store> store,
                   std::shared_ptr<journal::ledger::TransactionStore> journal, NowFn now = nullptr)
      : store_(std::move(store)), journal_(std::move(journal)), now_(std::move(now)) {}

  // Projects every operation of the receipt's transaction, in order; stops
  // at the first failure ("project journal operation %s: %w").
  Status ProjectReceipt(const Context& ctx,
                        const journal::ledger::JournalReceipt& receipt) override;

 private:
  Status ProjectRecord(const Context& ctx, const journal::ledger::ProjectionRecord& record,
                       const Time& recorded_at);
  // The resource an operation writes: found, or the new logical id (empty
  // when the record names no entry).
  struct Identity {
    std::string ResourceType;
    std::string LogicalID;
    bool found = false;
  };
  Result<Identity> ResolveIdentity(const Context& ctx,
                                   const journal::ledger::ProjectionRecord& record);
  // Writes the current version again as entered-in-error, provenance
  // activity `activity` ("cancel", or the correction that emptied it).
  Status WithdrawResource(const Context& ctx, const journal::ledger::ProjectionRecord& record,
                          std::string_view resource_type, std::string_view logical_id,
                          std::string_view activity, const Time& recorded_at);
  Time currentTime() const { return NowOr(now_); }

  const std::shared_ptr<fhir::Store> store_;
  const std::shared_ptr<journal::ledger::TransactionStore> journal_;
  const NowFn now_;
};

// A built resource: its JSON (members in ascending key order), its type, and
// whether the record is projected at all.
struct BuiltResource {
  std::string json;
  std::string ResourceType;
  bool eligible = false;
};
Result<BuiltResource> buildJournalResource(const journal::ledger::ProjectionRecord& record,
                                           std::string_view logical_id);

// A stored resource marked entered-in-error, re-encoded with its members in
// ascending key order.
Result<std::string> WithdrawnResource(const json::RawJson& resource);

// prefix + "-" + the first 16 hex digits of SHA-256(lower(trim(value))).
std::string localCode(std::string_view prefix, std::string_view value);

// The UCUM code of a unit text, or nothing.
std::optional<std::string> ucumCode(std::string_view unit);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_PROJECTOR_H_
