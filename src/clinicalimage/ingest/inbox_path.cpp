#include <string>
#include <string_view>

#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "core/path.h"
#include "core/strings.h"

namespace corvane::clinicalimage::ingest {

Status validateInboxPath(std::string_view inbox_dir, std::string_view path) {
  const std::string root_text = TrimSpace(inbox_dir);
  if (root_text.empty()) return Error("Inbox root is required");
  Result<std::string> root = path::Abs(root_text);
  if (!root) return Error("Inbox root is required");
  Result<std::string> source = path::Abs(path);
  if (!source) return source.error();
  // Both are clean and absolute, so "strictly below the root" is a prefix
  // test on whole elements; the root itself and anything that climbs out of
  // it are outside.
  const std::string prefix = *root == "/" ? *root : *root + "/";
  if (source->size() <= prefix.size() || source->compare(0, prefix.size(), prefix) != 0) {
    return Error("source is outside Inbox");
  }
  return OkStatus();
}

}  // namespace corvane::clinicalimage::ingest
