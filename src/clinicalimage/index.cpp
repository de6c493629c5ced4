#include "clinicalimage/index.h"

#include <chrono>

namespace corvane::clinicalimage {

Result<std::unique_ptr<sql::Database>> Open(const std::string& path) {
  sql::DatabaseOptions options;
  options.busy_timeout = std::chrono::milliseconds(5000);
  // One batch, run before any transaction (foreign_keys is a no-op inside
  // one). The journal mode is left at sqlite's default.
  options.pragmas = {"PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;"};
  return sql::Database::Open(path, options);
}

}  // namespace corvane::clinicalimage
