#ifndef CORVANE_CORE_FILE_DIGEST_H_
#define CORVANE_CORE_FILE_DIGEST_H_

#include <cstdint>
#include <string>

#include "core/file.h"
#include "core/result.h"

namespace corvane {

// The lower-case hex SHA-256 of what remains to be read from a file, and
// its length.
struct FileDigest {
  std::string sha256;
  int64_t size = 0;
};

// Reads `file` from its offset to its end. Read errors are "read PATH: cause".
Result<FileDigest> DigestToEnd(const File& file);

}  // namespace corvane

#endif  // CORVANE_CORE_FILE_DIGEST_H_
