/*
 * Tests that the ingestion pipeline's classifyAndPersist asks the configured classifier about a
 * stored photo's normalized derivative and writes what comes back across the index: a
 * classification run, the patient's own wording, and one observation, concept and image link per
 * proposed assertion, plus an anatomic site and a clarification request. The fixture stores each
 * photo in a fresh image store and inserts its ingestion row by hand. It rebuilds the pipeline
 * from options_ after any change to them. A scripted classifier returns exact answers and keeps
 * every input it was shown, while a fake HTTP server behind the OpenAI classifier lets tests count
 * requests. The shared clock advances one second per reading, so every row's time is distinct and
 * sorts in write order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/classify/openai_clinical_classifier.h"
#include "clinicalimage/classify/proposal_json.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index_fixture.h"
#include "core/json.h"
#include "core/sha256.h"
#include "fakes/canned.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::classify {
namespace {

// Two different fill colours, so that photos made from them have different content.
const unsigned char kRed[3] = {200, 30, 30};
const unsigned char kBlue[3] = {30, 30, 200};

// Answers with whatever `answer` says and remembers what it was shown.
class ScriptedClassifier : public ClinicalClassifier {
 public:
  // Keeps a copy of each input before delegating to answer; calls is mutable because Propose is
  // const. answer must be set before the pipeline calls this, since invoking an empty
  // std::function throws std::bad_function_call.
  Result<ClassificationProposal> Propose(const Context&,
                                         const ClassificationInput& input) const override {
    calls.push_back(input);
    return answer(input);
  }

  std::function<Result<ClassificationProposal>(const ClassificationInput&)> answer;
  mutable std::vector<ClassificationInput> calls;
};

// The aggregate's field order puts raw wording between dimension and value, so raw goes second
// here even though it is the last parameter; an empty raw wording is stored as NULL, as the
// observation rows below show.
ClassificationAssertion A(std::string dimension, std::string value, double confidence,
                          std::string raw = "") {
  return {std::move(dimension), std::move(raw), std::move(value), confidence};
}

// Model name "Scripted" and version "v1" are what the run row is expected to echo.
ClassificationProposal Proposal(std::vector<ClassificationAssertion> assertions,
                                std::string clarification = "") {
  return {std::move(assertions), std::move(clarification), "Scripted", "v1"};
}

// A one-byte NUL string, the separator the expected fingerprints and keys use between their parts,
// e.g. "body_site" + NUL + "forearm".
std::string Zero() { return std::string(1, '\0'); }

// A stored photo with its normalized derivative and an ingestion row.
struct Photo {
  std::string ingestion_id;
  store::ImageObject object;
  store::ImageDerivative derivative;
};

class ClassifyAndPersistTest : public store::MigratedIndexTest {
 protected:
  // The base SetUp opens the migrated index db_ before the store is opened over it. The store and
  // the pipeline share now_, so both read the same advancing clock. The first reading is 10:00:01,
  // and the 75th is 10:01:15.
  void SetUp() override {
    store::MigratedIndexTest::SetUp();
    // Every reading of the clock one second later than the last (whole
    // seconds, so that stored times sort as text).
    now_ = [this] {
      ++ticks_;
      return Time::Date(2025, 3, 1, 10, ticks_ / 60, ticks_ % 60, 0, Zone::Utc());
    };
    // The store lives in its own subdirectory of the test's temporary directory, beside the inbox
    // that AddPhoto writes to.
    auto opened = store::ImageStore::Open(ctx_, dir_.Sub("store"), *db_, now_);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    scripted_ = std::make_shared<ScriptedClassifier>();
    // The shared pointer keeps scripted_ reachable, so tests can set answers and inspect calls
    // after the pipeline is built.
    options_.Classifier = scripted_;
    options_.ExistingContext = "eczema since 2019";
    options_.Now = now_;
    Rebuild();
  }

  // Tests call this after changing options_, so that the new classifier or context reaches a fresh
  // pipeline.
  void Rebuild() {
    pipeline_ = std::make_unique<ingest::IngestionPipeline>(*store_, converter_, options_);
  }

  // Writes a 16x12 JPEG into the inbox, imports it as an original and derives its "normalized"
  // JPEG. It then inserts a Detected ingestion row with the same id. Clarification requests
  // reference that row: FailuresRecordNothing gets a FOREIGN KEY failure for an id without one. If
  // the import fails, the test is marked failed and the photo comes back with only its ingestion
  // id.
  Photo AddPhoto(const std::string& ingestion_id, const unsigned char rgb[3]) {
    Photo photo;
    photo.ingestion_id = ingestion_id;
    const std::string source = dir_.Sub("inbox/" + ingestion_id + ".jpg");
    testing::WriteTextFile(source, testing::MakeJPEG(16, 12, rgb));
    store::OriginalMetadata metadata;
    metadata.original_filename = ingestion_id + ".jpg";
    auto object = store_->ImportOriginal(ctx_, source, metadata);
    EXPECT_TRUE(object) << object.error().message();
    // Stops early because object holds no value to dereference after a failed import.
    if (!object) return photo;
    photo.object = *object;
    auto derivative = store_->GenerateJPEGDerivative(ctx_, object->id, "normalized", &converter_);
    EXPECT_TRUE(derivative) << derivative.error().message();
    if (derivative) photo.derivative = *derivative;
    EXPECT_EQ(ExecResult("INSERT INTO ingestions (id, source_path, source_size, "
                         "source_modified_at, detected_at, current_state) VALUES ('" +
                         ingestion_id + "', '" + source +
                         "', 1, '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z', 'Detected')"),
              "ok");
    return photo;
  }

  Result<ClassificationProposal> Classify(const Photo& photo, const std::string& description) {
    return pipeline_->classifyAndPersist(ctx_, photo.ingestion_id, photo.object, photo.derivative,
                                         description);
  }

  // One returns the single result cell as text, so the count is parsed back to an int.
  int Count(const std::string& table) { return std::stoi(One("SELECT count(*) FROM " + table)); }

  int ticks_ = 0;
  NowFn now_;
  convert::PortableJPEGConverter converter_;
  std::unique_ptr<store::ImageStore> store_;
  std::shared_ptr<ScriptedClassifier> scripted_;
  ingest::IngestionOptions options_;
  std::unique_ptr<ingest::IngestionPipeline> pipeline_;
};

// With no classifier, the call still succeeds but returns an empty proposal with no model name and
// writes no run or observation.
TEST_F(ClassifyAndPersistTest, WithoutAClassifierNothingHappens) {
  Photo photo = AddPhoto("ing-1", kRed);
  options_.Classifier = nullptr;
  Rebuild();
  auto proposal = Classify(photo, "my arm");
  ASSERT_TRUE(proposal) << proposal.error().message();
  EXPECT_TRUE(proposal->Assertions.empty());
  EXPECT_EQ(proposal->ModelName, "");
  EXPECT_EQ(Count("classification_runs"), 0);
  EXPECT_EQ(Count("observations"), 0);
}

// One run covers every table. The ten distinct times counted at the end are one run, one reported
// and three model observations, four image links and one clarification request.
TEST_F(ClassifyAndPersistTest, RecordsTheRunAndEverythingItProposes) {
  Photo photo = AddPhoto("ing-1", kRed);
  const ClassificationProposal answer =
      Proposal({A("laterality", "Left", 0.9, "left"), A("finding", "Red patch", 0.6),
                A("body_site", "Forearm", 0.8, "my arm")},
               "Is it the inner side?");
  // answer is captured by reference and outlives every call made in this test.
  scripted_->answer = [&](const ClassificationInput&) { return answer; };

  auto proposal = Classify(photo, "itchy arm");
  ASSERT_TRUE(proposal) << proposal.error().message();
  EXPECT_EQ(proposal->ModelName, "Scripted");
  EXPECT_EQ(proposal->Assertions.size(), 3u);

  ASSERT_EQ(scripted_->calls.size(), 1u);
  const ClassificationInput& shown = scripted_->calls[0];
  // The classifier is shown the resolved file of the normalized derivative, not the imported
  // original.
  EXPECT_EQ(shown.ImagePath, store_->ResolveStorageKey(photo.derivative.storage_key).value());
  EXPECT_EQ(shown.OriginalFilename, "ing-1.jpg");
  EXPECT_EQ(shown.PatientDescription, "itchy arm");
  EXPECT_EQ(shown.ExistingContext, "eczema since 2019");

  // The default identity names the classifier's type.
  const std::string identity = scripted_->Identity();
  EXPECT_NE(identity.find("ScriptedClassifier"), std::string::npos) << identity;
  // The run's input_sha256 hashes the content hash, the description, the existing context and the
  // classifier identity, joined by NUL bytes. Changing any one of them gives a new fingerprint,
  // which RunsTheModelOncePerDistinctInput relies on.
  const std::string fingerprint = Sha256Hex(photo.object.content_sha256 + Zero() + "itchy arm" +
                                            Zero() + "eczema since 2019" + Zero() + identity);
  const std::string run = One("SELECT id FROM classification_runs");
  EXPECT_EQ(One("SELECT ingestion_id, image_object_id, input_sha256, model_name, model_version, "
                "patient_wording, proposal_json FROM classification_runs"),
            "ing-1|" + photo.object.id + "|" + fingerprint + "|Scripted|v1|itchy arm|" +
                EncodeProposal(answer));

  // The description becomes a patient-sourced, reported observation with id "reported:" plus the
  // fingerprint. It has no concept and no confidence, and its value JSON names only the dimension.
  EXPECT_EQ(One("SELECT concept_id, assertion_source, lifecycle_status, confidence, raw_wording, "
                "normalized_value_json FROM observations WHERE id = ?",
                "reported:" + fingerprint),
            "NULL|patient|reported|NULL|itchy arm|{\"dimension\":\"patient_description\"}");

  // Concept ids are "local:" plus the first 32 hex digits of SHA-256 over the dimension, NUL and
  // the lowercased value; "Red patch" is keyed on "finding", NUL, "red patch". The code column
  // below holds the full 64-digit hash.
  auto concept_id = [](const std::string& dimension, const std::string& lower) {
    return "local:" + Sha256Hex(dimension + Zero() + lower).substr(0, 32);
  };
  const std::string site_concept = concept_id("body_site", "forearm");
  const std::string finding_concept = concept_id("finding", "red patch");
  const std::string side_concept = concept_id("laterality", "left");
  // The display keeps the model's own capitalisation, so ordering by display gives Forearm, Left,
  // Red patch.
  EXPECT_EQ(
      Rows("SELECT id, system, code, display, version, local_definition FROM concepts "
           "ORDER BY display"),
      (std::vector<std::string>{
          site_concept + "|urn:corvane:local|" + Sha256Hex("body_site" + Zero() + "forearm") +
              "|Forearm|NULL|Dynamically created local image classification concept",
          side_concept + "|urn:corvane:local|" + Sha256Hex("laterality" + Zero() + "left") +
              "|Left|NULL|Dynamically created local image classification concept",
          finding_concept + "|urn:corvane:local|" + Sha256Hex("finding" + Zero() + "red patch") +
              "|Red patch|NULL|Dynamically created local image classification concept",
      }));

  // Model observations in sorted dimension order, each with its own time.
  EXPECT_EQ(
      Rows("SELECT image_object_id, concept_id, assertion_source, lifecycle_status, "
           "confidence, raw_wording, normalized_value_json FROM observations "
           "WHERE assertion_source = 'model' ORDER BY observed_at"),
      (std::vector<std::string>{
          photo.object.id + "|" + site_concept +
              "|model|proposed|0.8|my arm|{\"dimension\":\"body_site\",\"value\":\"Forearm\"}",
          photo.object.id + "|" + finding_concept +
              "|model|proposed|0.6|NULL|{\"dimension\":\"finding\",\"value\":\"Red patch\"}",
          photo.object.id + "|" + side_concept +
              "|model|proposed|0.9|left|{\"dimension\":\"laterality\",\"value\":\"Left\"}",
      }));

  // The site id is "site:" plus 32 hex digits of SHA-256 over the lowercased site name, NUL and
  // the laterality. Here laterality "left" comes from the Left laterality assertion.
  const std::string site = "site:" + Sha256Hex("forearm" + Zero() + "left").substr(0, 32);
  EXPECT_EQ(Rows("SELECT id, normalized_name, laterality, snomed_ct_code FROM anatomic_sites"),
            std::vector<std::string>{site + "|Forearm|left|NULL"});
  // In write order, the concept links come first in sorted dimension order. The link to the
  // anatomic site comes last; it uses relationship depicts, has no confidence and carries the body
  // site's raw wording.
  EXPECT_EQ(Rows("SELECT entity_type, entity_id, relationship, assertion_status, confidence, "
                 "raw_wording FROM image_links WHERE image_object_id = ? ORDER BY created_at",
                 photo.object.id),
            (std::vector<std::string>{
                "concept|" + site_concept + "|body_site|proposed|0.8|my arm",
                "concept|" + finding_concept + "|finding|proposed|0.6|NULL",
                "concept|" + side_concept + "|laterality|proposed|0.9|left",
                "anatomic_site|" + site + "|depicts|proposed|NULL|my arm",
            }));

  // The question is tied to both the ingestion and the run read above. It stays pending with no
  // answer time.
  EXPECT_EQ(One("SELECT ingestion_id, classification_run_id, question, status, answered_at "
                "FROM clarification_requests"),
            "ing-1|" + run + "|Is it the inner side?|pending|NULL");

  // Every row took its own reading of the clock.
  EXPECT_EQ(One("SELECT count(DISTINCT t) FROM ("
                "SELECT created_at AS t FROM classification_runs "
                "UNION ALL SELECT observed_at FROM observations "
                "UNION ALL SELECT created_at FROM image_links "
                "UNION ALL SELECT created_at FROM clarification_requests)"),
            "10");
}

// A value that differs from left only in case still counts (case a), but a leading space (b), free
// wording (e) or no laterality at all (c) gives unknown. The order of the assertions does not
// matter (d).
TEST_F(ClassifyAndPersistTest, SiteLateralityComesFromAnExactLateralityValue) {
  Photo photo = AddPhoto("ing-1", kRed);
  struct Case {
    std::string description;
    std::vector<ClassificationAssertion> assertions;
    std::string want;  // normalized_name|laterality
  };
  // Each case has its own description and site name. The description gives a fresh fingerprint, so
  // the scripted answer is asked again, and the name lets the lookup below find exactly one row.
  const std::vector<Case> cases = {
      {"a", {A("body_site", "Shin", 0.8), A("laterality", "Left", 0.7)}, "Shin|left"},
      {"b", {A("body_site", "Knee", 0.8), A("laterality", " left", 0.7)}, "Knee|unknown"},
      {"c", {A("body_site", "Neck", 0.8)}, "Neck|unknown"},
      {"d",
       {A("laterality", "not_applicable", 0.7), A("body_site", "Nose", 0.8)},
       "Nose|not_applicable"},
      {"e", {A("body_site", "Back", 0.8), A("laterality", "both sides", 0.7)}, "Back|unknown"},
  };
  for (const Case& c : cases) {
    // c is captured by reference and the lambda is replaced on each pass before Classify runs, so
    // it never outlives c.
    scripted_->answer = [&](const ClassificationInput&) { return Proposal(c.assertions); };
    auto proposal = Classify(photo, c.description);
    ASSERT_TRUE(proposal) << proposal.error().message();
    // The expected site name is the part of want before the bar, e.g. "Shin" from "Shin|left".
    const std::string name = c.want.substr(0, c.want.find('|'));
    EXPECT_EQ(One("SELECT normalized_name, laterality FROM anatomic_sites "
                  "WHERE normalized_name = ?",
                  name),
              c.want);
  }
  // No site without a body site.
  scripted_->answer = [](const ClassificationInput&) {
    return Proposal({A("laterality", "right", 0.7)});
  };
  ASSERT_TRUE(Classify(photo, "f"));
  // Five sites, one per case above; the laterality-only answer for "f" adds none.
  EXPECT_EQ(Count("anatomic_sites"), 5);
}

// Concepts are keyed on the lowercased value, so both spellings share one concept whose display
// keeps the first spelling seen. Each photo still gets its own observation and link.
TEST_F(ClassifyAndPersistTest, OneConceptRowPerValueWhateverItsCase) {
  Photo first = AddPhoto("ing-1", kRed);
  Photo second = AddPhoto("ing-2", kBlue);
  // The answer is chosen by filename, so each photo proposes a differently capitalised spelling.
  scripted_->answer = [](const ClassificationInput& input) {
    return Proposal({A(
        "suspected_condition",
        input.OriginalFilename == "ing-1.jpg" ? "Contact Dermatitis" : "contact dermatitis", 0.4)});
  };
  ASSERT_TRUE(Classify(first, ""));
  ASSERT_TRUE(Classify(second, ""));
  EXPECT_EQ(Rows("SELECT display FROM concepts"), std::vector<std::string>{"Contact Dermatitis"});
  EXPECT_EQ(One("SELECT count(DISTINCT concept_id) || '/' || count(*) FROM observations"), "1/2");
  EXPECT_EQ(One("SELECT count(DISTINCT image_object_id) FROM image_links"), "2");
  // A blank description records no patient observation.
  EXPECT_EQ(One("SELECT count(*) FROM observations WHERE assertion_source = 'patient'"), "0");
  // An empty description is stored as NULL patient wording on each run.
  EXPECT_EQ(One("SELECT count(*) FROM classification_runs WHERE patient_wording IS NULL"), "2");
}

// One photo whose proposal names a value twice, in two letter cases: one
// assertion is recorded, instead of a key collision that would fail the
// photo at every retry.
TEST_F(ClassifyAndPersistTest, AValueProposedTwiceIsRecordedOnce) {
  Photo photo = AddPhoto("ing-1", kRed);
  scripted_->answer = [](const ClassificationInput&) {
    return Proposal({A("suspected_condition", "Contact Dermatitis", 0.4),
                     A("suspected_condition", "contact dermatitis", 0.7)});
  };
  auto proposal = Classify(photo, "");
  ASSERT_TRUE(proposal) << proposal.error().message();
  // The 0.7 assertion is both the later and the more confident of the two; this test does not say
  // which of those rules keeps it.
  ASSERT_EQ(proposal->Assertions.size(), 1u);
  EXPECT_DOUBLE_EQ(proposal->Assertions[0].Confidence, 0.7);
  EXPECT_EQ(Count("observations"), 1);
}

// A question proposed while another is still pending comes back in the result but is not stored,
// so Question 2 is lost. Once the pending one is marked answered, the next run's question is
// recorded.
TEST_F(ClassifyAndPersistTest, OnePendingClarificationPerIngestion) {
  Photo photo = AddPhoto("ing-1", kRed);
  int asked = 0;
  scripted_->answer = [&](const ClassificationInput&) {
    return Proposal({A("view", "close-up", 0.9)}, "Question " + std::to_string(++asked) + "?");
  };
  ASSERT_TRUE(Classify(photo, "first"));
  auto second = Classify(photo, "second");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->Clarification, "Question 2?");
  EXPECT_EQ(Count("classification_runs"), 2);
  EXPECT_EQ(Rows("SELECT question, status FROM clarification_requests"),
            std::vector<std::string>{"Question 1?|pending"});

  // Once answered, the next question is recorded.
  ASSERT_EQ(ExecResult("UPDATE clarification_requests SET status = 'answered'"), "ok");
  ASSERT_TRUE(Classify(photo, "third"));
  EXPECT_EQ(Rows("SELECT question, status FROM clarification_requests ORDER BY created_at"),
            (std::vector<std::string>{"Question 1?|answered", "Question 3?|pending"}));
}

// A repeated photo and description reuse the stored proposal without a second request. The OpenAI
// result also passes through dental normalization, which adds a target assertion to the gum body
// site.
TEST_F(ClassifyAndPersistTest, RunsTheModelOncePerDistinctInput) {
  Photo photo = AddPhoto("ing-1", kRed);
  // The fake response nests the model's proposal, as escaped JSON text, inside
  // output[0].content[0].text.
  const std::string answer =
      R"({"output":[{"content":[{"text":"{\"assertions\":[{\"dimension\":\"body_site\",)"
      R"(\"raw_wording\":\"gum\",\"normalized_value\":\"gum above a molar tooth\",)"
      R"(\"confidence\":0.7}]}"}]}]})";
  auto server = fakes::StartAnswering(fakes::JsonResponse(200, answer));
  ASSERT_NE(server, nullptr);
  OpenAIClassifierOptions openai;
  openai.APIKey = "sk-test";
  openai.Model = "gpt-test";
  openai.Endpoint = server->url() + "/v1/responses";
  options_.Classifier = std::make_shared<OpenAIClinicalClassifier>(std::move(openai));
  Rebuild();

  auto first = Classify(photo, "my gum bleeds");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->ModelVersion, "gpt-test");
  ASSERT_EQ(first->Assertions.size(), 2u);  // with the dental target
  auto again = Classify(photo, "my gum bleeds");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(EncodeProposal(*again), EncodeProposal(*first));
  // The reused proposal is decoded from proposal_json, which stores no model name, while the run
  // row still holds it.
  EXPECT_EQ(again->ModelName, "");  // a stored proposal carries no model
  EXPECT_EQ(One("SELECT model_name, model_version FROM classification_runs"), "OpenAI|gpt-test");
  // Three observations: the reported one plus body_site and target from the first run. The reused
  // call writes none of its own.
  EXPECT_EQ(Count("observations"), 3);

  auto other = Classify(photo, "it bleeds when brushing");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(Count("classification_runs"), 2);
  EXPECT_EQ(Rows("SELECT raw_wording FROM observations WHERE id LIKE 'reported:%' "
                 "ORDER BY observed_at"),
            (std::vector<std::string>{"my gum bleeds", "it bleeds when brushing"}));
  EXPECT_EQ(One("SELECT normalized_name, laterality FROM anatomic_sites"),
            "oral cavity and teeth|unknown");
  // The new description yields the same two values, so no new concept is created.
  EXPECT_EQ(Count("concepts"), 2);
}

// Every failing case leaves all six tables empty. A blank key fails before any request, and an
// HTTP 500 costs exactly one. A classifier error or a confidence of 2 is rejected before anything
// is written. A foreign-key failure on the clarification undoes the run, observations, concepts,
// site and links written with it.
TEST_F(ClassifyAndPersistTest, FailuresRecordNothing) {
  Photo photo = AddPhoto("ing-1", kRed);
  auto server = fakes::StartAnswering(fakes::JsonResponse(500, "{}"));
  ASSERT_NE(server, nullptr);
  // Asked once: what is recorded after a failure is under test, not retries.
  net::RetryPolicy once;
  once.max_attempts = 1;
  auto openai = [&](std::string key) {
    OpenAIClassifierOptions options;
    options.APIKey = std::move(key);
    options.Endpoint = server->url() + "/v1/responses";
    options.retry = once;
    return std::make_shared<OpenAIClinicalClassifier>(std::move(options));
  };
  auto scripted = [](std::function<Result<ClassificationProposal>()> answer) {
    auto classifier = std::make_shared<ScriptedClassifier>();
    classifier->answer = [answer](const ClassificationInput&) { return answer(); };
    return classifier;
  };
  struct Case {
    const char* name;
    std::shared_ptr<const ClinicalClassifier> classifier;
    std::string ingestion_id;
    std::string want;
    // This count is cumulative on the shared server, since only the bad-status case reaches it.
    size_t requests_after;
  };
  const std::vector<Case> cases = {
      {"blank key", openai(""), "ing-1", "OpenAI API key is not configured", 0},
      {"bad status", openai("sk-test"), "ing-1", "OpenAI image classification API HTTP 500", 1},
      {"classifier error", scripted([] { return Error("model unavailable"); }), "ing-1",
       "model unavailable", 1},
      {"unvalidated answer", scripted([] { return Proposal({A("finding", "red", 2)}); }), "ing-1",
       "confidence outside 0..1", 1},
      {"unknown ingestion", scripted([] { return Proposal({A("finding", "red", 0.5)}, "Why?"); }),
       "ing-404", "FOREIGN KEY constraint failed", 1},
  };
  for (const Case& c : cases) {
    options_.Classifier = c.classifier;
    Rebuild();
    // A copy of the stored photo with its ingestion id swapped, so "ing-404" points a real object
    // at an ingestion that has no row.
    Photo target = photo;
    target.ingestion_id = c.ingestion_id;
    auto proposal = Classify(target, "my arm");
    ASSERT_FALSE(proposal) << c.name;
    EXPECT_NE(proposal.error().message().find(c.want), std::string::npos)
        << c.name << ": " << proposal.error().message();
    EXPECT_EQ(server->requests().size(), c.requests_after) << c.name;
    for (const char* table : {"classification_runs", "observations", "concepts", "image_links",
                              "anatomic_sites", "clarification_requests"}) {
      EXPECT_EQ(Count(table), 0) << c.name << " " << table;
    }
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::classify
