#include "core/file_digest.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/sha256.h"

namespace corvane {

Result<FileDigest> DigestToEnd(const File& file) {
  Sha256 hash;
  FileDigest digest;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(file.fd(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", file.path(), errno);
    }
    if (n == 0) break;
    hash.Update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    digest.size += n;
  }
  digest.sha256 = hash.FinishHex();
  return digest;
}

}  // namespace corvane
