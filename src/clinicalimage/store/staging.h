#ifndef CORVANE_CLINICALIMAGE_STORE_STAGING_H_
#define CORVANE_CLINICALIMAGE_STORE_STAGING_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "clinicalimage/convert/byte_reader.h"
#include "core/context.h"
#include "core/result.h"

namespace corvane::clinicalimage::store {

// Bytes are copied in pieces of this size; memory does not grow with the file.
inline constexpr std::size_t kStagingChunkSize = 128 * 1024;

// A file written to the staging folder, flushed and made read-only.
struct StagedFile {
  std::string path;
  std::string sha256;  // 64 lower-case hex digits
  int64_t size = 0;
  std::string media_type;  // detected from the first bytes
};

// Copies reader into a new file named "object-<random>" in staging_dir
// (created 0700 when missing), hashing while it writes. The context is
// checked before every read. On success the file is fsynced and 0400; on any
// failure it is removed. The reader is closed in every case.
Result<StagedFile> StageReader(const Context& ctx, const std::string& staging_dir,
                               convert::ByteReader& reader);

// Removes a staged file when the import or derivation that made it ends;
// only the hard-linked stored name remains.
class StagedFileRemover {
 public:
  explicit StagedFileRemover(std::string path) : path_(std::move(path)) {}
  ~StagedFileRemover();
  StagedFileRemover(const StagedFileRemover&) = delete;
  StagedFileRemover& operator=(const StagedFileRemover&) = delete;

 private:
  std::string path_;
};

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_STAGING_H_
