#include "clinicalimage/store/index.h"

#include "clinicalimage/store/migrations.h"
#include "sql/store.h"

namespace corvane::clinicalimage::store {

Result<std::unique_ptr<sql::Database>> Open(const std::string& path) {
  sql::StoreOptions options;
  options.migrations = MigrationFiles();
  return sql::OpenStore(Context::Background(), path, options);
}

}  // namespace corvane::clinicalimage::store
