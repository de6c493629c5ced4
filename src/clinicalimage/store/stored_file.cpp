#include "clinicalimage/store/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "clinicalimage/convert/byte_reader.h"
#include "clinicalimage/store/staging.h"
#include "clinicalimage/store/storage_key.h"
#include "core/file.h"
#include "core/path.h"
#include "core/sha256.h"

namespace corvane::clinicalimage::store {

Status InstallStaged(std::string_view root, const std::string& staged_path,
                     std::string_view storage_key, std::string_view sha256, int64_t size) {
  Result<std::string> destination = ResolveStorageKey(root, storage_key);
  if (!destination) return destination.error();
  const std::string folder = path::Dir(*destination);
  CORVANE_RETURN_IF_ERROR(MkdirAllSynced(folder, 0700));
  int rc;
  do {
    rc = ::link(staged_path.c_str(), destination->c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EEXIST) {
    const int err = errno;
    return Error("install immutable object: link " + staged_path + " " + *destination + ": " +
                 ErrnoText(err));
  }
  // The index will name this file once the caller commits its row: the
  // name must be on disk first. An existing link may come from a run that
  // stopped before this flush, so it is flushed too.
  CORVANE_RETURN_IF_ERROR(SyncDir(folder));
  return VerifyStoredFile(*destination, sha256, size);
}

Status VerifyStoredFile(const std::string& path, std::string_view sha256, int64_t size) {
  Result<File> file = File::Open(path, O_RDONLY | O_CLOEXEC);
  if (!file) return file.error();
  convert::FileByteReader reader(std::move(*file));
  Sha256 digest;
  int64_t read = 0;
  std::vector<char> buffer(kStagingChunkSize);
  for (;;) {
    Result<std::size_t> n = reader.Read(buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    digest.Update(std::string_view(buffer.data(), *n));
    read += static_cast<int64_t>(*n);
  }
  if (read != size || digest.FinishHex() != sha256) {
    return Error("stored object verification failed");
  }
  return OkStatus();
}

}  // namespace corvane::clinicalimage::store
