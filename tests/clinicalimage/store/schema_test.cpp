#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clinicalimage/store/index_fixture.h"

namespace corvane::clinicalimage::store {
namespace {

// Columns as "name TYPE", with "!" for NOT NULL and "*" for a primary-key
// column; foreign keys as "column>parent", all ON DELETE RESTRICT.
struct TableShape {
  std::string name;
  // Listed in declaration order (cid), so a column inserted in the middle of a table fails the
  // match even if the set of columns is right.
  std::vector<std::string> columns;
  // Sorted by the child column to match the ORDER BY "from" query; an empty list means the table
  // must have no foreign keys at all.
  std::vector<std::string> foreign_keys;
};

// Built on first call and never freed, so the reference stays valid for every test and no
// destructor runs at exit; table order here does not matter because names are sorted before the
// sqlite_master comparison.
const std::vector<TableShape>& ExpectedTables() {
  static const auto* tables = new std::vector<TableShape>{
      {"image_objects",
       {"id TEXT*", "content_sha256 TEXT!", "media_type TEXT!", "byte_size INTEGER!",
        "storage_key TEXT!", "captured_at TEXT", "captured_at_source TEXT",
        "filesystem_modified_at TEXT", "imported_at TEXT!", "original_filename TEXT!",
        "status TEXT!"},
       {}},
      {"image_derivatives",
       {"id TEXT*", "content_sha256 TEXT!", "media_type TEXT!", "byte_size INTEGER!",
        "storage_key TEXT!", "width_pixels INTEGER", "height_pixels INTEGER", "created_at TEXT!"},
       {}},
      {"image_derivations",
       {"image_object_id TEXT!*", "derivative_id TEXT!*", "derivative_type TEXT!*",
        "tool_name TEXT!", "tool_version TEXT!", "parameters_json TEXT!", "created_at TEXT!"},
       {"derivative_id>image_derivatives", "image_object_id>image_objects"}},
      {"imaging_studies",
       {"id TEXT*", "patient_id TEXT!", "started_at TEXT!", "ended_at TEXT", "description TEXT",
        "source TEXT!", "status TEXT!"},
       {}},
      {"image_series",
       {"id TEXT*", "study_id TEXT!", "series_number INTEGER", "purpose TEXT", "view_name TEXT",
        "acquisition_protocol TEXT"},
       {"study_id>imaging_studies"}},
      {"series_images",
       {"series_id TEXT!*", "image_object_id TEXT!*", "sequence_number INTEGER"},
       {"image_object_id>image_objects", "series_id>image_series"}},
      {"anatomic_sites",
       {"id TEXT*", "normalized_name TEXT!", "laterality TEXT!", "snomed_ct_code TEXT",
        "parent_id TEXT"},
       {"parent_id>anatomic_sites"}},
      {"clinical_episodes",
       {"id TEXT*", "title TEXT!", "started_at TEXT!", "ended_at TEXT", "status TEXT!"},
       {}},
      {"clinical_targets",
       {"id TEXT*", "episode_id TEXT", "anatomic_site_id TEXT", "target_type TEXT!",
        "display_name TEXT!", "first_observed_at TEXT", "status TEXT!"},
       {"anatomic_site_id>anatomic_sites", "episode_id>clinical_episodes"}},
      {"concepts",
       {"id TEXT*", "system TEXT!", "code TEXT!", "display TEXT!", "version TEXT",
        "local_definition TEXT"},
       {}},
      {"observations",
       {"id TEXT*", "image_object_id TEXT", "study_id TEXT", "episode_id TEXT", "target_id TEXT",
        "anatomic_site_id TEXT", "concept_id TEXT", "observed_at TEXT!", "assertion_source TEXT!",
        "lifecycle_status TEXT!", "confidence REAL", "raw_wording TEXT",
        "normalized_value_json TEXT", "supersedes_observation_id TEXT"},
       {"anatomic_site_id>anatomic_sites", "concept_id>concepts", "episode_id>clinical_episodes",
        "image_object_id>image_objects", "study_id>imaging_studies",
        "supersedes_observation_id>observations", "target_id>clinical_targets"}},
      {"annotations",
       {"id TEXT*", "image_object_id TEXT!", "observation_id TEXT", "annotation_type TEXT!",
        "geometry_json TEXT", "value_json TEXT", "created_at TEXT!"},
       {"image_object_id>image_objects", "observation_id>observations"}},
      {"provenance",
       {"id TEXT*", "entity_type TEXT!", "entity_id TEXT!", "activity_type TEXT!",
        "recorded_at TEXT!", "actor_type TEXT!", "actor_identifier TEXT", "source_uri TEXT",
        "tool_name TEXT", "tool_version TEXT", "model_name TEXT", "model_version TEXT",
        "input_json TEXT!", "output_json TEXT!"},
       {}},
      {"ingestion_events",
       {"id INTEGER*", "ingestion_id TEXT!", "image_object_id TEXT", "recorded_at TEXT!",
        "from_state TEXT", "to_state TEXT!", "outcome TEXT!", "policy_version TEXT!",
        "detail_json TEXT!"},
       {"image_object_id>image_objects"}},
      {"image_links",
       {"image_object_id TEXT!*", "entity_type TEXT!*", "entity_id TEXT!*", "relationship TEXT!*",
        "assertion_status TEXT!", "confidence REAL", "raw_wording TEXT", "created_at TEXT!"},
       {"image_object_id>image_objects"}},
      {"ingestions",
       {"id TEXT*", "source_path TEXT!", "source_size INTEGER!", "source_modified_at TEXT!",
        "detected_at TEXT!", "current_state TEXT!", "image_object_id TEXT", "derivative_id TEXT",
        "error_message TEXT", "available_at TEXT", "acknowledged_at TEXT"},
       {"derivative_id>image_derivatives", "image_object_id>image_objects"}},
      {"classification_runs",
       {"id TEXT*", "ingestion_id TEXT!", "image_object_id TEXT!", "input_sha256 TEXT!",
        "model_name TEXT!", "model_version TEXT!", "patient_wording TEXT", "created_at TEXT!",
        "proposal_json TEXT!"},
       {"image_object_id>image_objects", "ingestion_id>ingestions"}},
      {"clarification_requests",
       {"id TEXT*", "ingestion_id TEXT!", "classification_run_id TEXT!", "question TEXT!",
        "status TEXT!", "created_at TEXT!", "answered_at TEXT", "answer_raw TEXT"},
       {"classification_run_id>classification_runs", "ingestion_id>ingestions"}},
      {"acquisition_metadata",
       {"image_object_id TEXT!*", "study_id TEXT!*", "device TEXT", "viewpoint TEXT",
        "lighting TEXT", "scale_status TEXT!", "quality TEXT!", "capture_protocol TEXT",
        "source TEXT!", "confidence REAL", "recorded_at TEXT!"},
       {"image_object_id>image_objects", "study_id>imaging_studies"}},
      {"target_status_events",
       {"id TEXT*", "target_id TEXT!", "from_status TEXT", "to_status TEXT!", "source TEXT!",
        "raw_wording TEXT", "recorded_at TEXT!"},
       {"target_id>clinical_targets"}},
      {"embedding_models",
       {"id TEXT*", "modality TEXT!", "provider TEXT!", "model_name TEXT!", "model_version TEXT!",
        "dimensions INTEGER!", "distance_metric TEXT!", "created_at TEXT!"},
       {}},
      {"image_embeddings",
       {"id TEXT*", "image_object_id TEXT!", "model_id TEXT!", "source_input_sha256 TEXT!",
        "vector_json TEXT!", "created_at TEXT!"},
       {"image_object_id>image_objects", "model_id>embedding_models"}},
      {"retrieval_evaluations",
       {"id TEXT*", "model_id TEXT!", "dataset_version TEXT!", "query_count INTEGER!",
        "recall_at_k REAL!", "precision_at_k REAL!", "passed INTEGER!", "threshold_json TEXT!",
        "evaluated_at TEXT!", "notes TEXT"},
       {"model_id>embedding_models"}},
      {"measurement_methods",
       {"id TEXT*", "name TEXT!", "version TEXT!", "modality TEXT!", "feature_code TEXT!",
        "canonical_unit TEXT!", "parameters_json TEXT!", "created_at TEXT!"},
       {}},
      {"clinical_measurements",
       {"id TEXT*", "target_id TEXT!", "observation_id TEXT", "image_object_id TEXT",
        "provenance_id TEXT!", "method_id TEXT!", "measured_at TEXT!", "feature_code TEXT!",
        "value REAL!", "unit TEXT!", "uncertainty REAL", "confidence REAL",
        "lifecycle_status TEXT!", "supersedes_measurement_id TEXT", "recorded_at TEXT!"},
       {"image_object_id>image_objects", "method_id>measurement_methods",
        "observation_id>observations", "provenance_id>provenance",
        "supersedes_measurement_id>clinical_measurements", "target_id>clinical_targets"}},
      {"image_relationships",
       {"source_image_object_id TEXT!*", "target_image_object_id TEXT!*", "relationship TEXT!*",
        "assertion_status TEXT!", "assertion_source TEXT!", "raw_wording TEXT", "created_at TEXT!"},
       {"source_image_object_id>image_objects", "target_image_object_id>image_objects"}},
      {"schema_migrations",
       {"version INTEGER*", "name TEXT!", "checksum_sha256 TEXT!", "applied_at TEXT!"},
       {}},
  };
  return *tables;
}

// "name ON table", sorted.
const std::vector<std::string> kIndexes = {
    "idx_acquisition_study ON acquisition_metadata",
    "idx_classification_runs_ingestion ON classification_runs",
    "idx_derivations_derivative ON image_derivations",
    "idx_derivations_object ON image_derivations",
    "idx_embeddings_model ON image_embeddings",
    "idx_evaluations_gate ON retrieval_evaluations",
    "idx_image_links_entity ON image_links",
    "idx_image_relationships_target ON image_relationships",
    "idx_ingestion_events_ingestion ON ingestion_events",
    "idx_ingestions_pending ON ingestions",
    "idx_ingestions_source ON ingestions",
    "idx_measurements_method ON clinical_measurements",
    "idx_measurements_tensor ON clinical_measurements",
    "idx_observations_image ON observations",
    "idx_observations_target_time ON observations",
    "idx_one_pending_clarification_per_ingestion ON clarification_requests",
    "idx_series_study ON image_series",
    "idx_series_view ON image_series",
    "idx_studies_started_at ON imaging_studies",
    "idx_target_status_events ON target_status_events",
    "idx_targets_episode_site ON clinical_targets",
};

// Sorted by name to match the query's ORDER BY name. Most protected tables have an update and a
// delete trigger. The exceptions are image_objects, whose identity trigger still lets status and
// capture columns change, and image_relationships and ingestions, which have one trigger each.
const std::vector<std::string> kTriggers = {
    "classification_runs_append_only_delete ON classification_runs",
    "classification_runs_append_only_update ON classification_runs",
    "clinical_measurements_no_delete ON clinical_measurements",
    "clinical_measurements_no_update ON clinical_measurements",
    "image_derivations_no_delete ON image_derivations",
    "image_derivations_no_update ON image_derivations",
    "image_derivatives_no_delete ON image_derivatives",
    "image_derivatives_no_update ON image_derivatives",
    "image_embeddings_no_delete ON image_embeddings",
    "image_embeddings_no_update ON image_embeddings",
    "image_objects_immutable_identity ON image_objects",
    "image_objects_no_delete ON image_objects",
    "image_relationships_no_delete ON image_relationships",
    "ingestion_events_append_only_delete ON ingestion_events",
    "ingestion_events_append_only_update ON ingestion_events",
    "ingestion_state_transition_guard ON ingestions",
    "measurement_methods_no_delete ON measurement_methods",
    "measurement_methods_no_update ON measurement_methods",
    "provenance_append_only_delete ON provenance",
    "provenance_append_only_update ON provenance",
    "retrieval_evaluations_no_delete ON retrieval_evaluations",
    "retrieval_evaluations_no_update ON retrieval_evaluations",
    "target_status_events_append_only_delete ON target_status_events",
    "target_status_events_append_only_update ON target_status_events",
};

// Adds seeding helpers on top of MigratedIndexTest, which supplies db_ and the One, Rows and
// ExecResult query helpers used below.
class SchemaTest : public MigratedIndexTest {
 protected:
  // Inserts one image object, ingestion and classification run to guard.
  void SeedEvidence() {
    // Rows go in dependency order because foreign keys are enforced: o1 and ingestion i1 exist
    // before classification run c1 refers to both. The provenance and ingestion_events rows give
    // the append-only cases a row to act on, since row triggers never fire on an empty table.
    // printf('%064d', n) yields 64 zero-padded digits ending in n.
    Status seeded = db_->Exec(
        "INSERT INTO image_objects (id, content_sha256, media_type, byte_size, storage_key, "
        "imported_at, original_filename) VALUES ('o1', printf('%064d', 1), 'image/heic', 10, "
        "'Originals/o1', '2025-03-01T10:00:00Z', 'a.heic');"
        "INSERT INTO provenance (id, entity_type, entity_id, activity_type, recorded_at, "
        "actor_type) VALUES ('p1', 'image_object', 'o1', 'import', '2025-03-01T10:00:00Z', "
        "'import');"
        "INSERT INTO ingestion_events (ingestion_id, recorded_at, to_state, outcome, "
        "policy_version) VALUES ('i1', '2025-03-01T10:00:00Z', 'Detected', 'success', '1');"
        "INSERT INTO ingestions (id, source_path, source_size, source_modified_at, detected_at, "
        "current_state) VALUES ('i1', '/inbox/a.heic', 10, '2025-03-01T09:00:00Z', "
        "'2025-03-01T10:00:00Z', 'Detected');"
        "INSERT INTO classification_runs (id, ingestion_id, image_object_id, input_sha256, "
        "model_name, model_version, created_at, proposal_json) VALUES ('c1', 'i1', 'o1', "
        "printf('%064d', 7), 'm', '1', '2025-03-01T10:00:00Z', '{}');");
    // An ASSERT failure inside a helper returns only from SeedEvidence, so the calling test keeps
    // running after a failed seed.
    ASSERT_TRUE(seeded) << seeded.error().message();
  }

  // Puts ingestion i1 straight into `state`: inserting does not fire the
  // transition guard.
  void SetIngestion(const std::string& state) {
    // Deleting first leaves exactly one ingestions row, so the unqualified UPDATE and the
    // single-value One query in the transition test act on this row alone.
    ASSERT_EQ(ExecResult("DELETE FROM ingestions; INSERT INTO ingestions (id, source_path, "
                         "source_size, source_modified_at, detected_at, current_state) VALUES "
                         "('i9', '/inbox/b.heic', 1, 't', 't', '" +
                         state + "')"),
              "ok");
  }
};

// The connection must enforce foreign keys, wait 5000 ms on a locked database before failing, and
// use write-ahead logging.
TEST_F(SchemaTest, OpenEnforcesForeignKeysWithBusyTimeout) {
  EXPECT_EQ(One("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(One("PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(One("PRAGMA journal_mode"), "wal");
}

TEST_F(SchemaTest, FreshIndexHasEveryTableAndColumn) {
  std::vector<std::string> want_tables;
  for (const TableShape& table : ExpectedTables()) {
    want_tables.push_back(table.name);
    std::vector<std::string> columns;
    // Renders each column as name and type, then "!" when notnull is set and "*" when pk is
    // positive, in cid order; a NOT NULL member of a composite key reads e.g. "image_object_id
    // TEXT!*".
    for (const std::string& row :
         Rows("SELECT name || ' ' || type || IIF(\"notnull\", '!', '') || IIF(pk > 0, '*', '') "
              "FROM pragma_table_info(?) ORDER BY cid",
              table.name)) {
      columns.push_back(row);
    }
    EXPECT_EQ(columns, table.columns) << table.name;
    // Each foreign key comes back as "from>table", one row per referencing column, sorted the same
    // way as TableShape::foreign_keys.
    EXPECT_EQ(Rows("SELECT \"from\" || '>' || \"table\" FROM pragma_foreign_key_list(?) "
                   "ORDER BY \"from\"",
                   table.name),
              table.foreign_keys)
        << table.name;
    // Every foreign key must reference its parent's id column and use ON DELETE RESTRICT, which is
    // why the expected text leaves out both the parent column and the delete action.
    EXPECT_EQ(One("SELECT COUNT(*) FROM pragma_foreign_key_list(?) WHERE on_delete <> "
                  "'RESTRICT' OR \"to\" <> 'id'",
                  table.name),
              "0")
        << table.name;
  }
  // Sorted because the sqlite_master query returns names in order while ExpectedTables keeps its
  // own order.
  std::sort(want_tables.begin(), want_tables.end());
  // SQLite's own tables, whose names start with sqlite_, are left out so only the schema's tables
  // are compared, and an extra one fails.
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                 "'sqlite_%' ORDER BY name"),
            want_tables);
  // Skips the indexes SQLite creates itself for PRIMARY KEY and UNIQUE constraints, so only
  // explicitly created indexes must match kIndexes.
  EXPECT_EQ(Rows("SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type = 'index' "
                 "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name"),
            kIndexes);
  EXPECT_EQ(Rows("SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type = 'trigger' "
                 "ORDER BY name"),
            kTriggers);
}

TEST_F(SchemaTest, EvidenceCannotBeChanged) {
  SeedEvidence();
  struct Case {
    std::string sql;
    std::string want;
  };
  // storage_key and original_filename both count as identity and are refused. The last case shows
  // that status and the captured_at fields stay writable on the same row.
  const Case cases[] = {
      {"UPDATE image_objects SET storage_key = 'x'", "image object identity is immutable"},
      {"UPDATE image_objects SET original_filename = 'x'", "image object identity is immutable"},
      {"DELETE FROM image_objects", "image objects cannot be deleted"},
      {"UPDATE provenance SET tool_name = 'x'", "provenance is append-only"},
      {"DELETE FROM provenance", "provenance is append-only"},
      {"UPDATE ingestion_events SET outcome = 'failure'", "ingestion_events is append-only"},
      {"DELETE FROM ingestion_events", "ingestion_events is append-only"},
      {"UPDATE classification_runs SET model_name = 'x'", "classification runs are append-only"},
      {"DELETE FROM classification_runs", "classification runs are append-only"},
      {"UPDATE image_objects SET status = 'quarantined', captured_at = '2025-01-01T00:00:00Z', "
       "captured_at_source = 'exif'",
       "ok"},
  };
  // Cases run in order on the same seeded rows: the refused deletes must leave o1 in place for the
  // final allowed update to change it.
  for (const Case& c : cases) EXPECT_EQ(ExecResult(c.sql), c.want) << c.sql;
  // Confirms the allowed update actually wrote its value instead of only returning ok.
  EXPECT_EQ(One("SELECT status FROM image_objects"), "quarantined");
}

TEST_F(SchemaTest, IngestionStateMovesOnlyAlongThePipeline) {
  struct Case {
    std::string from;
    std::string to;
    bool allowed;
  };
  // Covers forward steps, moves to Failed from Detected and Indexed, and refusals for a skipped
  // step, a backward move, a repeated state, and moves out of AvailableForConsultation and Failed.
  const Case cases[] = {
      {"Detected", "Stable", true},   {"Stable", "OriginalArchived", true},
      {"Validated", "Indexed", true}, {"Indexed", "AvailableForConsultation", true},
      {"Detected", "Failed", true},   {"Indexed", "Failed", true},
      {"Stable", "Indexed", false},   {"Stable", "Detected", false},
      {"Stable", "Stable", false},    {"AvailableForConsultation", "Failed", false},
      {"Failed", "Failed", false},    {"Failed", "Detected", false},
  };
  for (const Case& c : cases) {
    // Each case starts from a freshly inserted row, so an allowed move in one case cannot change
    // the starting state of the next.
    SetIngestion(c.from);
    std::string got = ExecResult("UPDATE ingestions SET current_state = '" + c.to + "'");
    EXPECT_EQ(got, c.allowed ? "ok" : "invalid ingestion state transition")
        << c.from << " -> " << c.to;
    // A refused update must leave the old state stored, not merely report the error.
    EXPECT_EQ(One("SELECT current_state FROM ingestions"), c.allowed ? c.to : c.from);
  }
  // Other columns of a finished ingestion stay writable.
  SetIngestion("Failed");
  // Failed is used because the cases above refuse moves out of it, so this shows the guard reacts
  // to changes of current_state rather than blocking every update to a finished row.
  EXPECT_EQ(ExecResult("UPDATE ingestions SET acknowledged_at = '2025-03-02T00:00:00Z'"), "ok");
}

// The answered request q1 does not count against the limit: q2 is the first pending request and is
// accepted, q3 is the second and hits the uniqueness rule on ingestion_id, which therefore applies
// only to pending rows.
TEST_F(SchemaTest, OnePendingClarificationPerIngestion) {
  SeedEvidence();
  const std::string insert =
      "INSERT INTO clarification_requests (id, ingestion_id, classification_run_id, question, "
      "status, created_at) VALUES ";
  // SeedEvidence supplies ingestion i1 and classification run c1, which the foreign keys of
  // clarification_requests require.
  EXPECT_EQ(ExecResult(insert + "('q1', 'i1', 'c1', 'where?', 'answered', 't')"), "ok");
  EXPECT_EQ(ExecResult(insert + "('q2', 'i1', 'c1', 'when?', 'pending', 't')"), "ok");
  EXPECT_EQ(ExecResult(insert + "('q3', 'i1', 'c1', 'which?', 'pending', 't')"),
            "UNIQUE constraint failed: clarification_requests.ingestion_id");
}

}  // namespace
}  // namespace corvane::clinicalimage::store
