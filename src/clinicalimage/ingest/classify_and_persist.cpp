// Classifying a stored image and recording the result in the index: the
// run, the patient's own words, local concepts, the model's observations,
// image links, the anatomic site and a pending clarification.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clinicalimage/classify/proposal_json.h"
#include "clinicalimage/classify/proposal_validation.h"
#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/json.h"
#include "core/random.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "sql/transaction.h"

namespace corvane::clinicalimage::ingest {
namespace {

// Only an exactly empty string becomes SQL NULL; text of spaces alone is stored as it is.
std::optional<std::string> NullWhenEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Whether a stored run was made from exactly this input.
std::string InputFingerprint(std::string_view content_sha256, std::string_view description,
                             std::string_view context, std::string_view identity) {
  // The NUL separators keep fields apart, so ("ab", "c") and ("a", "bc") hash differently. A
  // change to the content, description, context or classifier identity gives a new fingerprint and
  // so a new run.
  Sha256 hash;
  hash.Update(content_sha256);
  hash.Update(std::string_view("\0", 1));
  hash.Update(description);
  hash.Update(std::string_view("\0", 1));
  hash.Update(context);
  hash.Update(std::string_view("\0", 1));
  hash.Update(identity);
  return hash.FinishHex();
}

// SHA-256 of "a\0b" in hex.
std::string PairHash(std::string_view a, std::string_view b) {
  // The NUL keeps the pair unambiguous: ("ab", "c") and ("a", "bc") give different text and so
  // different hashes.
  std::string text(a);
  text.push_back('\0');
  text.append(b);
  return Sha256Hex(text);
}

// The comparison is exact and case-sensitive, so the caller lowercases first.
bool IsLaterality(std::string_view value) {
  for (std::string_view allowed :
       {"left", "right", "bilateral", "midline", "unknown", "not_applicable"}) {
    if (value == allowed) return true;
  }
  return false;
}

// The proposal stored for this ingestion and fingerprint, if any. A stored
// proposal that no longer decodes reads as empty rather than failing.
Result<std::optional<classify::ClassificationProposal>> StoredProposal(
    const Context& ctx, sql::Database& db, std::string_view ingestion_id,
    std::string_view fingerprint) {
  sql::Lease lease = db.Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT proposal_json FROM classification_runs WHERE ingestion_id = ? AND input_sha256 = ?",
      ingestion_id, fingerprint);
  if (!row) {
    // No stored row is not an error: it reads as an empty optional, and the caller classifies.
    if (row.error().Is(ErrorKind::kNoRows))
      return std::optional<classify::ClassificationProposal>();
    return row.error();
  }
  Result<classify::ClassificationProposal> stored = classify::DecodeProposal(row->ColumnText(0));
  // The optional is set even when decoding failed, so the caller returns that empty proposal and
  // does not ask the model again.
  return std::optional<classify::ClassificationProposal>(
      stored ? std::move(*stored) : classify::ClassificationProposal{});
}

}  // namespace

Result<classify::ClassificationProposal> IngestionPipeline::classifyAndPersist(
    const Context& ctx, std::string_view ingestion_id, const store::ImageObject& object,
    const store::ImageDerivative& derivative, std::string_view patient_description) {
  // Without a classifier the result is an empty proposal and nothing is written.
  if (classifier_ == nullptr) return classify::ClassificationProposal{};
  // Resolving first makes a bad storage key fail before any model call.
  Result<std::string> image_path = store_.ResolveStorageKey(derivative.storage_key);
  if (!image_path) return image_path.error();

  const std::string fingerprint = InputFingerprint(object.content_sha256, patient_description,
                                                   existing_context_, classifier_->Identity());
  sql::Database& db = *store_.db();
  Result<std::optional<classify::ClassificationProposal>> stored =
      StoredProposal(ctx, db, ingestion_id, fingerprint);
  if (!stored) return stored.error();
  // A run already stored for this exact input is reused as it is, and no rows are added.
  if (*stored) return std::move(**stored);

  // The model call may take a minute: no transaction is open during it.
  classify::ClassificationInput input;
  input.ImagePath = *image_path;
  input.OriginalFilename = object.original_filename;
  input.CapturedAt = object.captured_at;
  input.PatientDescription = std::string(patient_description);
  input.ExistingContext = existing_context_;
  Result<classify::ClassificationProposal> proposed = classifier_->Propose(ctx, input);
  if (!proposed) return proposed.error();
  classify::ClassificationProposal proposal = std::move(*proposed);
  // Two assertions that say the same would collide in the index.
  classify::MergeDuplicateAssertions(proposal);
  // Validation runs on the merged proposal before any transaction opens, so an invalid proposal
  // leaves no trace.
  CORVANE_RETURN_IF_ERROR(classify::validateProposal(proposal));

  // Ids are drawn before the transaction, so a failure here costs no open write.
  Result<std::string> run_id = RandomID();
  if (!run_id) return run_id.error();
  const std::string proposal_json = classify::EncodeProposal(proposal);

  // Every insert below becomes visible together at Commit; any earlier return commits none of
  // them.
  Result<sql::Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  // The fingerprint is stored as input_sha256, which is the key StoredProposal looks up next time.
  Result<int64_t> done = tx->Execute(
      "INSERT INTO classification_runs (id, ingestion_id, image_object_id, input_sha256, "
      "model_name, model_version, patient_wording, created_at, proposal_json) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      *run_id, ingestion_id, object.id, fingerprint, proposal.ModelName, proposal.ModelVersion,
      NullWhenEmpty(patient_description), store::IndexTimestamp(now()), proposal_json);
  if (!done) return done.error();

  // The conflict targets name the keys, so that only a row already recorded
  // is skipped and any other constraint still fails.
  if (!TrimSpace(patient_description).empty()) {
    json::Json value = json::Json::object();
    value["dimension"] = "patient_description";
    done = tx->Execute(
        "INSERT INTO observations (id, image_object_id, observed_at, assertion_source, "
        "lifecycle_status, raw_wording, normalized_value_json) "
        "VALUES (?, ?, ?, 'patient', 'reported', ?, ?) ON CONFLICT (id) DO NOTHING",
        "reported:" + fingerprint, object.id, store::IndexTimestamp(now()), patient_description,
        json::Encode(value));
    if (!done) return done.error();
  }

  std::vector<classify::ClassificationAssertion> assertions = proposal.Assertions;
  // The sort runs on a copy, so rows are written grouped by dimension, and the returned proposal
  // keeps the model's order. Being stable, it keeps the model's order within a dimension, so the
  // last body_site or laterality in that order is the one used below.
  std::stable_sort(
      assertions.begin(), assertions.end(),
      [](const classify::ClassificationAssertion& a, const classify::ClassificationAssertion& b) {
        return a.Dimension < b.Dimension;
      });
  std::optional<classify::ClassificationAssertion> body_site;
  std::string laterality;
  for (const classify::ClassificationAssertion& assertion : assertions) {
    // The value is lowercased, so "Knee" and "knee" under body_site share one concept. Its id is
    // "local:" followed by the first 32 hex digits of the hash.
    const std::string concept_hash =
        PairHash(assertion.Dimension, ToLowerUnicode(assertion.NormalizedValue));
    const std::string concept_id = "local:" + concept_hash.substr(0, 32);
    // The first spelling of a concept stays its display.
    done = tx->Execute(
        "INSERT INTO concepts (id, system, code, display, version, local_definition) "
        "VALUES (?, 'urn:corvane:local', ?, ?, NULL, "
        "'Dynamically created local image classification concept') "
        "ON CONFLICT (id) DO NOTHING",
        concept_id, concept_hash, assertion.NormalizedValue);
    if (!done) return done.error();

    // Observation ids are random, so each new run adds its own observations even for a concept
    // already seen.
    Result<std::string> observation_id = RandomID();
    if (!observation_id) return observation_id.error();
    json::Json value = json::Json::object();
    value["dimension"] = assertion.Dimension;
    value["value"] = assertion.NormalizedValue;
    done = tx->Execute(
        "INSERT INTO observations (id, image_object_id, concept_id, observed_at, "
        "assertion_source, lifecycle_status, confidence, raw_wording, normalized_value_json) "
        "VALUES (?, ?, ?, ?, 'model', 'proposed', ?, ?, ?)",
        *observation_id, object.id, concept_id, store::IndexTimestamp(now()), assertion.Confidence,
        NullWhenEmpty(assertion.RawWording), json::Encode(value));
    if (!done) return done.error();

    // A link already recorded for this image, concept and dimension keeps its first confidence and
    // wording.
    done = tx->Execute(
        "INSERT INTO image_links (image_object_id, entity_type, entity_id, relationship, "
        "assertion_status, confidence, raw_wording, created_at) "
        "VALUES (?, 'concept', ?, ?, 'proposed', ?, ?, ?) "
        "ON CONFLICT (image_object_id, entity_type, entity_id, relationship) DO NOTHING",
        object.id, concept_id, assertion.Dimension, assertion.Confidence,
        NullWhenEmpty(assertion.RawWording), store::IndexTimestamp(now()));
    if (!done) return done.error();

    if (assertion.Dimension == "body_site") body_site = assertion;
    if (assertion.Dimension == "laterality") laterality = ToLowerUnicode(assertion.NormalizedValue);
  }

  if (body_site) {
    // For example, "Left" becomes "left" and is kept, while "upper", or no laterality at all (""),
    // becomes "unknown".
    const std::string side = IsLaterality(laterality) ? laterality : std::string("unknown");
    // The site id comes from the lowercased name and the side, so images of the same site and side
    // share one row. The row keeps the first spelling of the name.
    const std::string site_id =
        "site:" + PairHash(ToLowerUnicode(body_site->NormalizedValue), side).substr(0, 32);
    done = tx->Execute(
        "INSERT INTO anatomic_sites (id, normalized_name, laterality) VALUES (?, ?, ?) "
        "ON CONFLICT (id) DO NOTHING",
        site_id, body_site->NormalizedValue, side);
    if (!done) return done.error();
    // A site link carries no confidence of its own, only the body_site assertion's wording.
    done = tx->Execute(
        "INSERT INTO image_links (image_object_id, entity_type, entity_id, relationship, "
        "assertion_status, confidence, raw_wording, created_at) "
        "VALUES (?, 'anatomic_site', ?, 'depicts', 'proposed', NULL, ?, ?) "
        "ON CONFLICT (image_object_id, entity_type, entity_id, relationship) DO NOTHING",
        object.id, site_id, NullWhenEmpty(body_site->RawWording), store::IndexTimestamp(now()));
    if (!done) return done.error();
  }

  // A clarification of spaces alone asks nothing, so no request is made for it.
  if (!TrimSpace(proposal.Clarification).empty()) {
    Result<std::string> question_id = RandomID();
    if (!question_id) return question_id.error();
    // One question at a time per ingestion: a pending one keeps its place.
    done = tx->Execute(
        "INSERT INTO clarification_requests (id, ingestion_id, classification_run_id, question, "
        "status, created_at) VALUES (?, ?, ?, ?, 'pending', ?) "
        "ON CONFLICT (ingestion_id) WHERE status = 'pending' DO NOTHING",
        *question_id, ingestion_id, *run_id, proposal.Clarification, store::IndexTimestamp(now()));
    if (!done) return done.error();
  }

  // The proposal is returned merged but unsorted, just as it was encoded into proposal_json.
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return proposal;
}

}  // namespace corvane::clinicalimage::ingest
