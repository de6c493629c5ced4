#ifndef CORVANE_CLINICALIMAGE_STORE_IMAGE_RECORDS_H_
#define CORVANE_CLINICALIMAGE_STORE_IMAGE_RECORDS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/time.h"
#include "sql/lease.h"

namespace corvane::clinicalimage::store {

// What the importer knows about an original; every field may be empty.
struct OriginalMetadata {
  std::string original_filename;
  std::string media_type;  // overrides the detected type when not blank
  std::optional<Time> captured_at;
  std::string captured_at_source;  // a value image_objects.captured_at_source allows
  std::optional<Time> filesystem_modified_at;
  std::string source_uri;
  std::string actor_type;  // a value provenance.actor_type allows; "import" when empty
  std::string actor_identifier;
};

// A stored original as the index holds it.
struct ImageObject {
  std::string id;  // "sha256:" + content_sha256
  std::string content_sha256;
  std::string media_type;
  int64_t byte_size = 0;
  std::string storage_key;
  std::string original_filename;
  std::optional<Time> captured_at;
  Time imported_at;
};

// A JPEG derivative as seen from one original. An artifact looked up by its
// hash alone has no image_object_id or type.
struct ImageDerivative {
  std::string id;  // "sha256:" + content_sha256
  std::string image_object_id;
  std::string type;  // "normalized", "preview" or "thumbnail"
  std::string content_sha256;
  std::string media_type;  // "image/jpeg"
  int64_t byte_size = 0;
  std::string storage_key;
  int width_pixels = 0;
  int height_pixels = 0;
  Time created_at;  // when this original got this type (the artifact's own when looked up by hash)
};

// A caller's own rows, written in the transaction that records what the
// store stored, so that one commit flushes both; an error rolls back both.
template <typename Recorded>
using AlsoRecord = std::function<Status(sql::Lease& tx, const Recorded& recorded)>;

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_IMAGE_RECORDS_H_
