#ifndef CORVANE_CLINICALIMAGE_INGEST_INGESTION_PIPELINE_H_
#define CORVANE_CLINICALIMAGE_INGEST_INGESTION_PIPELINE_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "clinicalimage/classify/classification.h"
#include "clinicalimage/convert/converter.h"
#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/image_records.h"
#include "clinicalimage/store/image_store.h"
#include "core/context.h"
#include "core/file.h"
#include "core/json_value.h"
#include "core/result.h"
#include "core/shared_text.h"
#include "core/time.h"

namespace corvane::clinicalimage::ingest {

// The states of one ingestion. The index's trigger allows the same moves as
// the pipeline: one step forward, or to Failed; both ends are final.
inline constexpr std::string_view kStateDetected = "Detected";
inline constexpr std::string_view kStateStable = "Stable";
inline constexpr std::string_view kStateOriginalArchived = "OriginalArchived";
inline constexpr std::string_view kStateDerivativeCreated = "DerivativeCreated";
inline constexpr std::string_view kStateQualityChecked = "QualityChecked";
inline constexpr std::string_view kStateMetadataProposed = "MetadataProposed";
inline constexpr std::string_view kStateValidated = "Validated";
inline constexpr std::string_view kStateIndexed = "Indexed";
inline constexpr std::string_view kStateAvailable = "AvailableForConsultation";
inline constexpr std::string_view kStateFailed = "Failed";

// What one ingestion call returns. Success or failure is told by Error
// alone.
struct IngestionResult {
  std::string ID;     // empty when the call failed before one was made
  std::string State;  // "AvailableForConsultation", "Failed", or empty
  std::string ImageObjectID;
  std::string DerivativeID;
  std::string DerivativePath;  // absolute path of the normalized JPEG
  std::string Error;
  // The inbox file as it was when the ingestion began.
  FileInfo Source;
  // On success: the inbox file was not removed, because its name was gone
  // or held another file by then (renamed or replaced while in use).
  bool source_left = false;
};

// One photo between the two halves of its ingestion: what archiving,
// deriving and classifying made, for organising, indexing and consuming.
struct PreparedIngestion {
  IngestionResult result;  // Error set: the first half ended the ingestion
  std::string path;        // the inbox file
  FileInfo source;         // as it was when the ingestion began
  store::ImageObject object;
  store::ImageDerivative derivative;
  std::string derivative_path;
  classify::ClassificationProposal proposal;
};

// Carries one stable inbox photo through the ingestion states, each a
// guarded transition recorded with an event: archived, derived, classified,
// organised, indexed, consumed from the inbox and made available to the
// chat. Has no lock of its own; the index connection serialises its work.
struct IngestionOptions {
  std::string InboxDir;  // every path must lie inside it
  // Without a classifier every proposal is empty.
  std::shared_ptr<const classify::ClinicalClassifier> Classifier;
  SharedText ExistingContext;  // the patient's records, for the classifier
  // Without an organiser images are not filed into studies and targets;
  // shared, not owned.
  longitudinal::LongitudinalManager* Longitudinal = nullptr;
  std::string PolicyVersion;  // "1.0.0" when empty
  NowFn Now;                  // the system clock when empty
};

class IngestionPipeline {
 public:
  // `store` and `converter` are shared, not owned.
  IngestionPipeline(store::ImageStore& store, const convert::JPEGConverter& converter,
                    IngestionOptions options)
      : store_(store),
        converter_(converter),
        inbox_dir_(std::move(options.InboxDir)),
        classifier_(std::move(options.Classifier)),
        existing_context_(std::move(options.ExistingContext)),
        longitudinal_(options.Longitudinal),
        policy_version_(std::move(options.PolicyVersion)),
        now_(std::move(options.Now)) {}

  store::ImageStore& store() const { return store_; }
  bool classifies() const { return classifier_ != nullptr; }
  // The organiser, or null.
  longitudinal::LongitudinalManager* organiser() const { return longitudinal_; }

  // Both halves below, one after the other.
  IngestionResult ProcessStableFileInSession(const Context& ctx, const std::string& path,
                                             std::string_view sessionID);

  // The first half, up to the classification: detected, archived, derived,
  // checked and classified. Runs for several photos at once; each photo's
  // transitions stay in their order.
  PreparedIngestion PrepareStableFile(const Context& ctx, const std::string& path);

  // The second half: organised into the session's study, validated, indexed,
  // consumed from the inbox and made available. Called for the photos of a
  // session in the order they are meant to be filed.
  IngestionResult FinishPrepared(const Context& ctx, PreparedIngestion prepared,
                                 std::string_view sessionID);

  // Ends every ingestion a crash left open, before the watcher's first
  // pass. An Indexed one has its image stored and recorded: it is made
  // available, and its inbox source removed when that is still the photo
  // that was stored. An earlier one is failed; its source never left the
  // inbox and is ingested anew. Returns how many were made available.
  Result<int> RecoverInterrupted(const Context& ctx);

  // Re-classifies an available image with the patient's words and proposes
  // its target.
  Result<classify::ClassificationProposal> enrichAvailable(const Context& ctx,
                                                           std::string_view ingestion_id,
                                                           std::string_view patient_description);

  // Runs the classifier at most once per distinct input and records the
  // run, its concepts, observations, links, anatomic site and clarification.
  // Without a classifier: an empty proposal.
  Result<classify::ClassificationProposal> classifyAndPersist(
      const Context& ctx, std::string_view ingestion_id, const store::ImageObject& object,
      const store::ImageDerivative& derivative, std::string_view patient_description);

  // The two event writers. A null detail is written as JSON null.
  Status appendInitialEvent(const Context& ctx, std::string_view id, std::string_view state,
                            const json::Json& detail);
  Status transition(const Context& ctx, std::string_view id, std::string_view to,
                    std::string_view outcome, const json::Json& detail, std::string_view objectID,
                    std::string_view derivative_id, std::string_view errorMessage);

  std::string policy() const;
  Time now() const;

 private:
  // Records the failure in the ingestion (even under a cancelled context: it
  // is short local work, and the row must not stay open) and in the result.
  IngestionResult Fail(IngestionResult result, const std::string& cause);

  // The event writers inside the caller's transaction, so that steps that
  // need not reach the disk one by one share a commit; each step is still
  // checked against the state table and has its own event and time.
  Status AppendInitialEventIn(sql::Lease& tx, std::string_view id, std::string_view state,
                              const json::Json& detail);
  Status TransitionIn(sql::Lease& tx, std::string_view id, std::string_view to,
                      std::string_view outcome, const json::Json& detail, std::string_view objectID,
                      std::string_view derivative_id, std::string_view errorMessage);
  // Successful steps with the same IDs, one after another in one
  // transaction.
  struct Step {
    std::string_view to;
    json::Json detail;
  };
  Status Advance(const Context& ctx, std::string_view id, std::initializer_list<Step> steps,
                 std::string_view objectID, std::string_view derivative_id);

  store::ImageStore& store_;
  const convert::JPEGConverter& converter_;
  const std::string inbox_dir_;
  const std::shared_ptr<const classify::ClinicalClassifier> classifier_;
  const SharedText existing_context_;
  longitudinal::LongitudinalManager* const longitudinal_;
  const std::string policy_version_;
  const NowFn now_;
};

// Fails with "Inbox root is required" or "source is outside Inbox" (the
// inbox folder itself counts as outside).
Status validateInboxPath(std::string_view inbox_dir, std::string_view path);

}  // namespace corvane::clinicalimage::ingest

#endif  // CORVANE_CLINICALIMAGE_INGEST_INGESTION_PIPELINE_H_
