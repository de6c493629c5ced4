/*
 * Tests CheckIntegrity on index files that Open has migrated. A healthy file passes. Damaged files
 * fail with an error that names every measured field. A failing query still hands back whatever
 * fields it had filled in. Each test flattens the result into one string, so a single expectation
 * covers all four fields.
 */
#include "clinicalimage/store/integrity.h"

#include <gtest/gtest.h>

#include <string>

#include "clinicalimage/store/index_fixture.h"

namespace corvane::clinicalimage::store {
namespace {

using IntegrityTest = MigratedIndexTest;

// One string comparison checks all four fields; a healthy file gives "ok fk=0 schema=8 user=8".
std::string Fields(const IntegrityResult& r) {
  return r.IntegrityMessage + " fk=" + std::to_string(r.ForeignKeyViolations) +
         " schema=" + std::to_string(r.SchemaVersion) +
         " user=" + std::to_string(r.SQLiteUserVersion);
}

TEST_F(IntegrityTest, FreshIndexIsHealthy) {
  IntegrityResult result;
  Status checked = CheckIntegrity(ctx_, *db_, &result);
  EXPECT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(Fields(result), "ok fk=0 schema=8 user=8");
}

TEST(CheckIntegrityTest, BrokenIndexFailsWithAllFields) {
  const Context ctx = Context::Background();
  struct Case {
    std::string name;
    std::string damage;
    std::string want;
    std::string fields;
  };
  // Each damage leaves integrity_check at "ok" yet fails the check: a user_version behind the
  // recorded schema, two series rows whose study is missing (foreign keys go off only while
  // inserting them), or a recorded version 9 ahead of user_version 8.
  const Case cases[] = {
      {"user version set by hand", "PRAGMA user_version = 7",
       "database integrity failed: integrity=\"ok\" foreign_keys=0 migration_version=8 "
       "user_version=7",
       "ok fk=0 schema=8 user=7"},
      {"rows pointing nowhere",
       "PRAGMA foreign_keys = OFF;"
       "INSERT INTO image_series (id, study_id) VALUES ('s1', 'missing-study');"
       "INSERT INTO image_series (id, study_id) VALUES ('s2', 'missing-study');"
       "PRAGMA foreign_keys = ON;",
       "database integrity failed: integrity=\"ok\" foreign_keys=2 migration_version=8 "
       "user_version=8",
       "ok fk=2 schema=8 user=8"},
      {"newer version recorded",
       "INSERT INTO schema_migrations VALUES (9, 'x', printf('%064d', "
       "0), 'x')",
       "database integrity failed: integrity=\"ok\" foreign_keys=0 migration_version=9 "
       "user_version=8",
       "ok fk=0 schema=9 user=8"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto db = Open(dir.Sub("ClinicalImages.sqlite"));
    ASSERT_TRUE(db);
    Status damaged = (*db)->Exec(c.damage);
    ASSERT_TRUE(damaged) << c.name << ": " << damaged.error().message();
    IntegrityResult result;
    Status checked = CheckIntegrity(ctx, **db, &result);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), c.want) << c.name;
    EXPECT_EQ(Fields(result), c.fields) << c.name;
  }
}

TEST_F(IntegrityTest, QueryErrorReturnsFieldsReadSoFar) {
  ASSERT_EQ(ExecResult("DROP TABLE schema_migrations"), "ok");
  IntegrityResult result;
  Status checked = CheckIntegrity(ctx_, *db_, &result);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "no such table: schema_migrations");
  // Schema and user stay zero even though the file's user_version is still 8, so the result keeps
  // only what was read before the missing table stopped the check.
  EXPECT_EQ(Fields(result), "ok fk=0 schema=0 user=0");
}

}  // namespace
}  // namespace corvane::clinicalimage::store
