/*
 * Tests the ingestion pipeline against a migrated index and image store. They cover the inbox path
 * check and the full state walk of one photo, with every event and row it leaves. They also cover
 * how a failure at each step rolls back and keeps the source in the inbox, the transition table,
 * repeated photos, and the details a classifier and organiser add. Most tests change options_ and
 * then call Rebuild, so a new pipeline is built from them before anything is ingested. Results are
 * read back from the index with One, Rows and ExecResult.
 */
#include "clinicalimage/ingest/ingestion_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "clinicalimage/ingest/ingestion_fixture.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/json.h"
#include "core/sha256.h"

namespace corvane::clinicalimage::ingest {
namespace {

using ::corvane::testing::MakeJPEG;

// Each case gives an inbox root and a candidate path, and expects either acceptance or an exact
// message. Whitespace around the root and a trailing slash are tolerated. A name beginning with
// ".." counts as a file name, not a parent step. The inbox itself, its "." entry and a sibling
// sharing the prefix ("InboxOther") are refused. A root that is empty or only whitespace has its
// own message.
TEST(ValidateInboxPathTest, AcceptsOnlyPathsStrictlyInsideTheInbox) {
  struct Case {
    const char* inbox;
    const char* path;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"/data/Inbox", "/data/Inbox/photo.jpg", nullptr},
      {" /data/Inbox/ ", "/data/Inbox/sub/photo.jpg", nullptr},
      {"/data/Inbox", "/data/Inbox/..photo.jpg", nullptr},  // a name, not a climb
      {"/", "/photo.jpg", nullptr},
      {"/data/Inbox", "/data/Inbox", "source is outside Inbox"},
      {"/data/Inbox", "/data/Inbox/", "source is outside Inbox"},
      {"/data/Inbox", "/data/Inbox/.", "source is outside Inbox"},
      {"/data/Inbox", "/data/Inbox/../secret.jpg", "source is outside Inbox"},
      {"/data/Inbox", "/data/InboxOther/photo.jpg", "source is outside Inbox"},
      {"/data/Inbox", "/data/photo.jpg", "source is outside Inbox"},
      {"/data/Inbox", "relative/photo.jpg", "source is outside Inbox"},
      {"", "/data/Inbox/photo.jpg", "Inbox root is required"},
      {" \t\n", "/data/Inbox/photo.jpg", "Inbox root is required"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the inbox and path, so the failing row of the table can be found.
    SCOPED_TRACE(std::string(c.inbox) + " | " + c.path);
    Status checked = validateInboxPath(c.inbox, c.path);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      // ASSERT rather than EXPECT ends the test before error() is read on a status that succeeded.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

// Ingests one JPEG and checks the returned result, the nine events in order with their details,
// the ingestions row, and the store's provenance and derivation rows.
TEST_F(IngestionTest, JpegWalksEveryStateAndLeavesTheInbox) {
  // Each reading a second later, so the final stamp is told from the others.
  options_.Now = [this] {
    // Advancing clock_ on each reading leaves it holding the last stamp handed out. The fixture's
    // fixed clock would give every event the same stamp.
    clock_ = clock_.Add(std::chrono::seconds(1));
    return clock_;
  };
  // Rebuild makes a new pipeline from the changed options_, so the advancing clock takes effect.
  Rebuild();
  const std::string jpeg = MakeJPEG(8, 6, kRed);
  const std::string source = Drop("photo.jpg", jpeg);
  IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, source, "session-1");
  ASSERT_EQ(result.Error, "");
  EXPECT_EQ(result.State, "AvailableForConsultation");
  EXPECT_EQ(result.ID.size(), 32u);
  // A completed ingestion consumes its source, so the file is gone from the inbox.
  EXPECT_FALSE(Exists(source));

  const std::string object_key =
      One("SELECT storage_key FROM image_objects WHERE id = ?", result.ImageObjectID);
  // The object ID is "sha256:" followed by the content digest. Stripping the prefix gives the
  // value the OriginalArchived event records.
  const std::string sha = result.ImageObjectID.substr(std::string("sha256:").size());
  const std::string derivative_key =
      One("SELECT storage_key FROM image_derivatives WHERE id = ?", result.DerivativeID);
  // The derivative's path is its storage key under the Images folder the store was opened on.
  EXPECT_EQ(result.DerivativePath, dir_.Sub("Images/" + derivative_key));
  EXPECT_TRUE(Exists(result.DerivativePath));

  const std::string& obj = result.ImageObjectID;
  // Entries follow the Events format. "NULL" is an SQL null, while "null" in the detail column is
  // the JSON null text a step writes when it has no details. Detected and Stable name no object
  // because nothing is archived yet; every later event names it. 1.0.0 is what is written while
  // options_.PolicyVersion is left unset.
  const std::vector<std::string> want = {
      "NULL|Detected|success|1.0.0|{\"size\":" + std::to_string(jpeg.size()) +
          ",\"source_path\":\"" + source + "\"}|NULL",
      "Detected|Stable|success|1.0.0|null|NULL",
      "Stable|OriginalArchived|success|1.0.0|{\"sha256\":\"" + sha + "\",\"storage_key\":\"" +
          object_key + "\"}|" + obj,
      "OriginalArchived|DerivativeCreated|success|1.0.0|{\"storage_key\":\"" + derivative_key +
          "\"}|" + obj,
      "DerivativeCreated|QualityChecked|success|1.0.0|"
      "{\"height\":6,\"media_type\":\"image/jpeg\",\"width\":8}|" +
          obj,
      "QualityChecked|MetadataProposed|success|1.0.0|{\"clarification_pending\":false,"
      "\"clinical_assertions\":0,\"original_filename\":\"photo.jpg\"}|" +
          obj,
      "MetadataProposed|Validated|success|1.0.0|{\"policy_version\":\"1.0.0\"}|" + obj,
      "Validated|Indexed|success|1.0.0|null|" + obj,
      "Indexed|AvailableForConsultation|success|1.0.0|null|" + obj,
  };
  EXPECT_EQ(Events(result.ID), want);

  // The finished row points at the returned object and derivative, and has no error and no
  // acknowledgement.
  EXPECT_EQ(One("SELECT source_path || '|' || source_size || '|' || current_state || '|' || "
                "image_object_id || '|' || derivative_id || '|' || "
                "coalesce(error_message, 'NULL') || '|' || coalesce(acknowledged_at, 'NULL') "
                "FROM ingestions WHERE id = ?",
                result.ID),
            source + "|" + std::to_string(jpeg.size()) + "|AvailableForConsultation|" + obj + "|" +
                result.DerivativeID + "|NULL|NULL");
  // available_at is the stamp of the final event, not of any earlier one.
  EXPECT_EQ(One("SELECT available_at FROM ingestions WHERE id = ?", result.ID),
            store::IndexTimestamp(clock_));
  // The latest recorded_at equals clock_, the last reading handed out.
  EXPECT_EQ(One("SELECT max(recorded_at) FROM ingestion_events WHERE ingestion_id = ?", result.ID),
            store::IndexTimestamp(clock_));
  // Nine distinct stamps, one per event, show each transition took its own reading. A fixed clock
  // would give 1.
  EXPECT_EQ(One("SELECT count(DISTINCT recorded_at) FROM ingestion_events WHERE ingestion_id = ?",
                result.ID),
            "9");
  // The store's rows committed with those states.
  EXPECT_EQ(
      One("SELECT activity_type || '|' || input_json FROM provenance WHERE entity_id = ?", obj),
      "import_original|{\"content_sha256\":\"" + sha + "\",\"original_filename\":\"photo.jpg\"}");
  // The store links the object to its derivative with type normalized.
  EXPECT_EQ(One("SELECT derivative_id || '|' || derivative_type FROM image_derivations "
                "WHERE image_object_id = ?",
                obj),
            result.DerivativeID + "|normalized");
}

// Steps that share a commit with each other or with the store's rows stand
// or fall together: a step refused by the index undoes its group, and the
// ingestion fails from the last step that committed.
TEST_F(IngestionTest, AStepRefusedInsideASharedCommitUndoesItsGroup) {
  // Refusing OriginalArchived undoes the archive with it, so no object or provenance remains and
  // the failure follows Stable. Refusing QualityChecked keeps the object but undoes
  // DerivativeCreated. Refusing Indexed also drops MetadataProposed and Validated, so the failure
  // follows QualityChecked. Refusing the final step still leaves the source consumed from the
  // inbox.
  struct Case {
    const char* refused;  // the event the index refuses
    std::vector<std::string> events;
    const char* objects;      // image_objects rows afterwards
    const char* derivations;  // image_derivations rows afterwards
    bool in_inbox;
  };
  const Case cases[] = {
      {"OriginalArchived", {"Detected", "Stable", "Failed"}, "0", "0", true},
      {"QualityChecked", {"Detected", "Stable", "OriginalArchived", "Failed"}, "1", "0", true},
      {"Indexed",
       {"Detected", "Stable", "OriginalArchived", "DerivativeCreated", "QualityChecked", "Failed"},
       "1",
       "1",
       true},
      {"AvailableForConsultation",
       {"Detected", "Stable", "OriginalArchived", "DerivativeCreated", "QualityChecked",
        "MetadataProposed", "Validated", "Indexed", "Failed"},
       "1",
       "1",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    // The trigger aborts any event insert with the refused to_state, using a message the result's
    // error must carry. It is dropped after each run, so the next case starts without it.
    ASSERT_EQ(ExecResult(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ingestion_events "
                                     "WHEN NEW.to_state = '") +
                         c.refused + "' BEGIN SELECT RAISE(ABORT, 'refused by the index'); END"),
              "ok");
    // Bytes of its own for every case.
    const std::string jpeg = MakeJPEG(6 + n, 6, kRed);
    const std::string object_id = "sha256:" + Sha256Hex(jpeg);
    // The post-increment also gives each case its own file name in the inbox.
    const std::string source = Drop("photo-" + std::to_string(n++) + ".jpg", jpeg);
    IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, source, "session-1");
    ASSERT_EQ(ExecResult("DROP TRIGGER refuse"), "ok");

    EXPECT_EQ(result.State, "Failed");
    EXPECT_NE(result.Error.find("refused by the index"), std::string::npos) << result.Error;
    EXPECT_EQ(
        Rows("SELECT to_state FROM ingestion_events WHERE ingestion_id = ? ORDER BY id", result.ID),
        c.events);
    EXPECT_EQ(One("SELECT current_state FROM ingestions WHERE id = ?", result.ID), "Failed");
    // Counting by this case's object_id keeps rows left by earlier cases out of the count.
    EXPECT_EQ(One("SELECT count(*) FROM image_objects WHERE id = ?", object_id), c.objects);
    // An object is never left without the provenance of its import.
    EXPECT_EQ(One("SELECT count(*) FROM provenance WHERE entity_id = ?", object_id), c.objects);
    EXPECT_EQ(One("SELECT count(*) FROM image_derivations WHERE image_object_id = ?", object_id),
              c.derivations);
    EXPECT_EQ(Exists(source), c.in_inbox);
  }
}

// Every case is refused before an ingestion exists. The result carries only the error, and all the
// tables stay empty across the whole table of cases.
TEST_F(IngestionTest, RefusedSourcesWriteNothing) {
  // A directory with a photo-like name inside the inbox must be refused as not regular.
  ASSERT_EQ(::mkdir((inbox_ + "/folder.jpg").c_str(), 0700), 0);
  // A real JPEG outside the inbox, so the outside cases are refused for their path and not for a
  // missing file. It must survive untouched.
  testing::WriteTextFile(dir_.Sub("elsewhere/photo.jpg"), MakeJPEG(4, 4, kRed));
  struct Case {
    const char* name;
    std::string inbox;
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {"outside", inbox_, dir_.Sub("elsewhere/photo.jpg"), "source is outside Inbox"},
      {"climbing out", inbox_, inbox_ + "/../elsewhere/photo.jpg", "source is outside Inbox"},
      {"the inbox itself", inbox_, inbox_, "source is outside Inbox"},
      {"no inbox configured", " ", dir_.Sub("elsewhere/photo.jpg"), "Inbox root is required"},
      {"a folder", inbox_, inbox_ + "/folder.jpg", "source is unavailable or not regular"},
      {"a vanished file", inbox_, inbox_ + "/gone.jpg", "source is unavailable or not regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inbox root comes from options_, so each case rebuilds the pipeline before running.
    options_.InboxDir = c.inbox;
    Rebuild();
    IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, c.path, "session-1");
    EXPECT_EQ(result.Error, c.error);
    EXPECT_EQ(result.ID, "");
    EXPECT_EQ(result.State, "");
  }
  EXPECT_EQ(One("SELECT count(*) FROM ingestions"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM ingestion_events"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM image_objects"), "0");
  EXPECT_TRUE(Exists(dir_.Sub("elsewhere/photo.jpg")));
}

// HEIC bytes go to the portable converter with no fallback. The original is archived first, and
// then creating the derivative fails. The object stays, there is no derivative, and the source
// stays in the inbox.
TEST_F(IngestionTest, HeicWithoutAConverterFailsAfterArchivingAndStaysInTheInbox) {
  const std::string source = Drop("image.heic", HeicLike());
  IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, source, "session-1");
  // The pipeline's message wraps the converter's own cause after the colon.
  const std::string cause =
      "image format requires an unavailable platform converter: image: unknown format";
  EXPECT_EQ(result.Error, cause);
  EXPECT_EQ(result.State, "Failed");
  EXPECT_FALSE(result.ImageObjectID.empty());
  EXPECT_EQ(result.DerivativeID, "");
  EXPECT_TRUE(Exists(source));

  std::vector<std::string> states;
  for (const std::string& row : Rows("SELECT to_state || '|' || outcome FROM ingestion_events "
                                     "WHERE ingestion_id = ? ORDER BY id",
                                     result.ID)) {
    states.push_back(row);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"Detected|success", "Stable|success",
                                              "OriginalArchived|success", "Failed|failure"}));
  // The failure event carries no IDs; the row keeps the archived original.
  EXPECT_EQ(One("SELECT from_state || '|' || detail_json || '|' || "
                "coalesce(image_object_id, 'NULL') FROM ingestion_events "
                "WHERE ingestion_id = ? AND to_state = 'Failed'",
                result.ID),
            "OriginalArchived|" + json::Encode(json::Json{{"error", cause}}) + "|NULL");
  // The ingestions row keeps the archived object ID even though the failure event carries none. It
  // has no derivative and no available_at.
  EXPECT_EQ(One("SELECT current_state || '|' || error_message || '|' || image_object_id || '|' || "
                "coalesce(derivative_id, 'NULL') || '|' || coalesce(available_at, 'NULL') "
                "FROM ingestions WHERE id = ?",
                result.ID),
            "Failed|" + cause + "|" + result.ImageObjectID + "|NULL|NULL");
}

// A photo whose copy into the inbox has not finished is judged on the bytes
// that were read, and is refused before anything is stored.
TEST_F(IngestionTest, AnIncompletePhotoFailsBeforeItIsStoredAndStaysInTheInbox) {
  // Cutting the last 40 bytes leaves a truncated JPEG. It fails after Stable and before
  // OriginalArchived, so nothing is archived.
  const std::string jpeg = testing::MakeJPEG(32, 32, kRed);
  const std::string source = Drop("half.jpg", jpeg.substr(0, jpeg.size() - 40));
  IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, source, "session-1");
  EXPECT_EQ(result.State, "Failed");
  // rfind from position 0 returning 0 means the error starts with the prefix.
  EXPECT_EQ(result.Error.rfind("incomplete image: ", 0), 0u) << result.Error;
  EXPECT_EQ(result.ImageObjectID, "");
  EXPECT_TRUE(Exists(source));
  EXPECT_EQ(
      Rows("SELECT to_state FROM ingestion_events WHERE ingestion_id = ? ORDER BY id", result.ID),
      (std::vector<std::string>{"Detected", "Stable", "Failed"}));
  EXPECT_EQ(One("SELECT count(*) FROM image_objects"), "0");
}

// Each case inserts an ingestion directly in the from-state, carrying an earlier error, and then
// calls transition. An allowed move sets the new state, clears error_message, sets available_at
// only on reaching AvailableForConsultation, and writes one event with JSON null detail. A refused
// move leaves the row as it was and writes no event. Failed and AvailableForConsultation accept no
// further moves here, Detected cannot skip to OriginalArchived, and no state moves to itself.
TEST_F(IngestionTest, TransitionFollowsTheStateTable) {
  struct Case {
    const char* from;
    std::string_view to;
    const char* error;  // null: allowed
  };
  const Case cases[] = {
      {"Detected", kStateStable, nullptr},
      {"Indexed", kStateAvailable, nullptr},
      {"Validated", kStateFailed, nullptr},
      {"Failed", kStateStable, "invalid ingestion transition Failed -> Stable"},
      {"AvailableForConsultation", kStateFailed,
       "invalid ingestion transition AvailableForConsultation -> Failed"},
      {"Detected", kStateOriginalArchived,
       "invalid ingestion transition Detected -> OriginalArchived"},
      {"Stable", kStateStable, "invalid ingestion transition Stable -> Stable"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + std::string(c.to));
    // A distinct ID per case keeps each row and its events apart.
    const std::string id = "ingestion-" + std::to_string(n++);
    ASSERT_EQ(
        ExecResult("INSERT INTO ingestions (id, source_path, source_size, "
                   "source_modified_at, detected_at, current_state, error_message) VALUES ('" +
                   id + "', '/in/x.jpg', 1, 't', 't', '" + c.from + "', 'earlier failure')"),
        "ok");
    // The three trailing strings stay empty here. The next test shows the first one carries an
    // object ID and the last one an error message.
    Status moved = pipeline_->transition(ctx_, id, c.to, "success", json::Json(), "", "", "");
    const std::string row =
        One("SELECT current_state || '|' || coalesce(error_message, 'NULL') || '|' || "
            "coalesce(available_at, 'NULL') FROM ingestions WHERE id = ?",
            id);
    if (c.error == nullptr) {
      ASSERT_TRUE(moved) << moved.error().message();
      // clock_ is fixed in this test, so its stamp is the one an available row must carry.
      const std::string available =
          c.to == kStateAvailable ? store::IndexTimestamp(clock_) : "NULL";
      EXPECT_EQ(row, std::string(c.to) + "|NULL|" + available);
      EXPECT_EQ(One("SELECT from_state || '|' || to_state || '|' || detail_json FROM "
                    "ingestion_events WHERE ingestion_id = ?",
                    id),
                std::string(c.from) + "|" + std::string(c.to) + "|null");
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message(), c.error);
      EXPECT_EQ(row, std::string(c.from) + "|earlier failure|NULL");
      EXPECT_EQ(One("SELECT count(*) FROM ingestion_events WHERE ingestion_id = ?", id), "0");
    }
  }
  // An unknown ID is reported as kNoRows rather than as an invalid transition.
  Status missing =
      pipeline_->transition(ctx_, "no-such-id", kStateStable, "success", json::Json(), "", "", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNoRows));
}

// Sets a policy version of 2.1.0 and drives a hand-made row from Stable to OriginalArchived to
// Failed. The failing transition passes an empty object ID, yet the row keeps the one set while
// archiving. Both events carry 2.1.0.
TEST_F(IngestionTest, TransitionKeepsIdsItIsNotGivenAndHonoursThePolicyVersion) {
  options_.PolicyVersion = "2.1.0";
  Rebuild();
  ASSERT_EQ(ExecResult("INSERT INTO ingestions (id, source_path, source_size, "
                       "source_modified_at, detected_at, current_state) VALUES "
                       "('i1', '/in/x.jpg', 1, 't', 't', 'Stable')"),
            "ok");
  // Ingesting a real photo supplies an object ID to pass to i1's archiving transition.
  IngestionResult stored = Ingest("photo.jpg", MakeJPEG(4, 4, kRed));
  ASSERT_EQ(stored.Error, "");
  Status archived = pipeline_->transition(ctx_, "i1", kStateOriginalArchived, "success",
                                          json::Json(), stored.ImageObjectID, "", "");
  ASSERT_TRUE(archived) << archived.error().message();
  Status failed = pipeline_->transition(ctx_, "i1", kStateFailed, "failure",
                                        json::Json{{"error", "x"}}, "", "", "x");
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(One("SELECT current_state || '|' || image_object_id || '|' || error_message "
                "FROM ingestions WHERE id = 'i1'"),
            "Failed|" + stored.ImageObjectID + "|x");
  EXPECT_EQ(Rows("SELECT policy_version FROM ingestion_events WHERE ingestion_id = 'i1'"),
            (std::vector<std::string>{"2.1.0", "2.1.0"}));
}

// Identical bytes ingested twice make two ingestions. Both finish available and share one object
// row and one derivative row.
TEST_F(IngestionTest, SamePhotoTwiceIsTwoIngestionsOfOneObject) {
  const std::string jpeg = MakeJPEG(10, 10, kGreen);
  IngestionResult first = Ingest("photo.jpg", jpeg);
  ASSERT_EQ(first.Error, "");
  // The second copy arrives after the first was consumed.
  IngestionResult second = Ingest("photo.jpg", jpeg);
  ASSERT_EQ(second.Error, "");
  EXPECT_NE(first.ID, second.ID);
  EXPECT_EQ(first.ImageObjectID, second.ImageObjectID);
  EXPECT_EQ(first.DerivativeID, second.DerivativeID);
  EXPECT_EQ(first.DerivativePath, second.DerivativePath);
  EXPECT_EQ(Rows("SELECT current_state FROM ingestions"),
            (std::vector<std::string>{"AvailableForConsultation", "AvailableForConsultation"}));
  EXPECT_EQ(One("SELECT count(*) FROM image_objects"), "1");
  EXPECT_EQ(One("SELECT count(*) FROM image_derivatives"), "1");
}

// A classifier returns two assertions and a clarification, and an organiser is set. At ingestion
// the classifier sees an empty patient description. The MetadataProposed detail gains the series,
// study and target IDs, counts both assertions, and marks the clarification as pending.
TEST_F(IngestionTest, ClassifiedAndOrganisedPhotoRecordsWhereItWasFiled) {
  classify::ClassificationProposal proposal;
  proposal.Assertions = {{"body_site", "my left forearm", "left forearm", 0.9},
                         {"target", "", "forearm rash", 0.7}};
  proposal.Clarification = "Is the rash itchy?";
  auto classifier = std::make_shared<FakeClassifier>(proposal);
  longitudinal::LongitudinalManager longitudinal(*db_);
  options_.Classifier = classifier;
  options_.Longitudinal = &longitudinal;
  Rebuild();

  IngestionResult result =
      Ingest("arm.png", testing::MakePNG({12, 9, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 255}}));
  ASSERT_EQ(result.Error, "");
  EXPECT_EQ(classifier->calls(), 1);
  EXPECT_EQ(classifier->descriptions(), std::vector<std::string>{""});

  // The organiser files the proposed target, read back here as the only row.
  const std::string target = One("SELECT id FROM clinical_targets");
  ASSERT_FALSE(target.empty());
  // study_id is the stable ID built from "primary-patient" and the session that Ingest passes.
  json::Json want = {
      {"clarification_pending", true},
      {"clinical_assertions", 2},
      {"original_filename", "arm.png"},
      {"series_id",
       One("SELECT series_id FROM series_images WHERE image_object_id = ?", result.ImageObjectID)},
      {"study_id", longitudinal::StableId("study", {"primary-patient", "session-1"})},
      {"target_id", target},
  };
  EXPECT_EQ(One("SELECT detail_json FROM ingestion_events WHERE ingestion_id = ? "
                "AND to_state = 'MetadataProposed'",
                result.ID),
            json::Encode(want));
}

// With an organiser but no classifier there are no assertions. target_id is then recorded as an
// empty string, while study_id is still filled.
TEST_F(IngestionTest, OrganiserWithoutATargetRecordsAnEmptyTargetId) {
  longitudinal::LongitudinalManager longitudinal(*db_);
  options_.Longitudinal = &longitudinal;
  Rebuild();
  IngestionResult result = Ingest("photo.jpg", MakeJPEG(4, 4, kBlue));
  ASSERT_EQ(result.Error, "");
  const json::Json detail =
      json::Json::parse(One("SELECT detail_json FROM ingestion_events WHERE ingestion_id = ? "
                            "AND to_state = 'MetadataProposed'",
                            result.ID));
  EXPECT_EQ(detail["target_id"], "");
  EXPECT_EQ(detail["clinical_assertions"], 0);
  EXPECT_EQ(detail["study_id"], longitudinal::StableId("study", {"primary-patient", "session-1"}));
}

// A classifier error becomes the result's error, with the failure following QualityChecked. The
// derivative already exists and the source stays in the inbox.
TEST_F(IngestionTest, FailingClassifierFailsTheIngestionAfterQualityCheck) {
  // What every ingestion meets while no OpenAI key is configured.
  class Refusing : public classify::ClinicalClassifier {
   public:
    Result<classify::ClassificationProposal> Propose(
        const Context&, const classify::ClassificationInput&) const override {
      return Error("OpenAI API key is not configured");
    }
  };
  options_.Classifier = std::make_shared<Refusing>();
  Rebuild();
  const std::string source = Drop("photo.jpg", MakeJPEG(4, 4, kRed));
  IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, source, "session-1");
  EXPECT_EQ(result.Error, "OpenAI API key is not configured");
  EXPECT_EQ(result.State, "Failed");
  EXPECT_FALSE(result.DerivativeID.empty());
  EXPECT_TRUE(Exists(source));
  EXPECT_EQ(One("SELECT from_state FROM ingestion_events WHERE ingestion_id = ? "
                "AND to_state = 'Failed'",
                result.ID),
            "QualityChecked");
}

// enrichAvailable classifies an available ingestion again with the patient's words, and files the
// proposed target through the organiser. A failed ingestion or an unknown ID gives kNoRows without
// calling the classifier. Two calls in all: one from the JPEG's ingestion and one from enrichment.
// The HEIC failed before classification.
TEST_F(IngestionTest, EnrichingNeedsAnAvailableImageAndProposesItsTarget) {
  classify::ClassificationProposal proposal;
  proposal.Assertions = {{"target", "", "forearm rash", 0.7}};
  auto classifier = std::make_shared<FakeClassifier>(proposal);
  options_.Classifier = classifier;
  Rebuild();
  IngestionResult available = Ingest("photo.jpg", MakeJPEG(4, 4, kRed));
  ASSERT_EQ(available.Error, "");
  IngestionResult failed = Ingest("image.heic", HeicLike());
  ASSERT_EQ(failed.State, "Failed");
  // Filed without an organiser, so a target can only come from enrichment.
  longitudinal::LongitudinalManager longitudinal(*db_);
  options_.Longitudinal = &longitudinal;
  Rebuild();
  ASSERT_EQ(One("SELECT count(*) FROM clinical_targets"), "0");

  Result<classify::ClassificationProposal> enriched =
      pipeline_->enrichAvailable(ctx_, available.ID, "it itches since Monday");
  ASSERT_TRUE(enriched) << enriched.error().message();
  EXPECT_EQ(enriched->Assertions.size(), 1u);
  // The first description comes from ingestion, which passes none; the second is the one given to
  // enrichAvailable.
  EXPECT_EQ(classifier->descriptions(), (std::vector<std::string>{"", "it itches since Monday"}));
  EXPECT_EQ(One("SELECT display_name FROM clinical_targets"), "forearm rash");
  EXPECT_EQ(One("SELECT count(*) FROM image_links WHERE image_object_id = ? "
                "AND entity_type = 'target'",
                available.ImageObjectID),
            "1");

  for (const std::string& id : {failed.ID, std::string("no-such-id")}) {
    Result<classify::ClassificationProposal> refused =
        pipeline_->enrichAvailable(ctx_, id, "words");
    ASSERT_FALSE(refused) << id;
    EXPECT_TRUE(refused.error().Is(ErrorKind::kNoRows)) << refused.error().message();
  }
  EXPECT_EQ(classifier->calls(), 2);
}

}  // namespace
}  // namespace corvane::clinicalimage::ingest
