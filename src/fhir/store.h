#ifndef CORVANE_FHIR_STORE_H_
#define CORVANE_FHIR_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "fhir/types.h"
#include "sql/database.h"

// The clinical projection of the journal as versioned FHIR R4 resources, in
// its own SQLite file. Every write appends an immutable version with an
// immutable provenance record; triggers refuse any change to either.
namespace corvane::fhir {

// The version fhir_schema_version must hold; migrations/0002_store.sql
// records it.
inline constexpr int64_t kSchemaVersion = 2;

// The type and logical id of a resource.
struct ResourceIdentity {
  std::string ResourceType;
  std::string LogicalID;
};

class Store;

// Creates the file's folder (0700), opens the database on one connection and
// brings its schema up to date (sql::OpenStore); nothing stays open on
// failure.
Result<std::unique_ptr<Store>> OpenStore(const std::string& path);

// Built only by OpenStore, so it always has an open database.
class Store {
 public:
  Status Close();
  sql::Database* DB() const { return db_.get(); }

  // The values gathered and, when the store must not be used, "FHIR store
  // integrity failed: schema=%d integrity=%q foreign_keys=%d".
  Status Verify(const Context& ctx, IntegrityResult* result);

  // Appends a version (or returns the one written under the same projection
  // id), with its provenance, in one transaction.
  Result<ResourceVersion> Put(const Context& ctx, const PutInput& input);

  // The current version; an unknown resource fails with kind kNoRows.
  Result<ResourceVersion> Current(const Context& ctx, std::string_view resource_type,
                                  std::string_view logical_id);

  // The resource a record of another system maps to, or nothing.
  Result<std::optional<ResourceIdentity>> SourceMapping(const Context& ctx,
                                                        std::string_view source_system,
                                                        std::string_view source_id);

  // Writes the mapping unless one exists; an existing mapping to another
  // resource fails with "FHIR source mapping conflict for %s/%s".
  Status SaveSourceMapping(const Context& ctx, std::string_view source_system,
                           std::string_view source_id, std::string_view resource_type,
                           std::string_view logical_id, const Time& now);

 private:
  friend Result<std::unique_ptr<Store>> OpenStore(const std::string& path);
  explicit Store(std::unique_ptr<sql::Database> db);

  std::unique_ptr<sql::Database> db_;
};

// The resource's type and logical id, checked: valid JSON, an accepted type,
// an id without blanks, "/", "?" or "#".
Result<ResourceIdentity> ValidateResource(std::string_view raw);

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_STORE_H_
