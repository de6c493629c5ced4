#include "clinicalimage/store/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "clinicalimage/convert/byte_reader.h"
#include "clinicalimage/store/staging.h"
#include "clinicalimage/store/storage_key.h"
#include "core/file.h"
#include "core/file_digest.h"
#include "core/path.h"

namespace corvane::clinicalimage::store {

namespace {

// Links `from` to the storage key's place and flushes the folder that holds
// the new name: the index will name it once the caller commits its row. An
// existing destination may come from a run that stopped before this flush,
// so it is flushed too. Sets `existed` when the name was there already.
Status LinkInto(std::string_view root, const std::string& from, std::string_view storage_key,
                std::string* destination, bool* existed) {
  Result<std::string> resolved = ResolveStorageKey(root, storage_key);
  if (!resolved) return resolved.error();
  *destination = std::move(*resolved);
  const std::string folder = path::Dir(*destination);
  CORVANE_RETURN_IF_ERROR(MkdirAllSynced(folder, 0700));
  int rc;
  do {
    rc = ::link(from.c_str(), destination->c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EEXIST) {
    const int err = errno;
    return Error("install immutable object: link " + from + " " + *destination + ": " +
                 ErrnoText(err));
  }
  *existed = rc != 0;
  return SyncDir(folder);
}

}  // namespace

Status InstallStaged(std::string_view root, const std::string& staged_path,
                     std::string_view storage_key, std::string_view sha256, int64_t size,
                     bool* created) {
  std::string destination;
  bool existed = false;
  CORVANE_RETURN_IF_ERROR(LinkInto(root, staged_path, storage_key, &destination, &existed));
  if (created != nullptr) *created = !existed;
  // A new name is the staged inode itself, hashed as it was written and
  // flushed: reading it back would prove nothing more. A name that was
  // there already holds bytes of an earlier run and must prove them.
  return existed ? VerifyStoredFile(destination, sha256, size) : OkStatus();
}

Status LinkStoredFile(std::string_view root, const std::string& stored_path,
                      std::string_view storage_key, std::string_view content) {
  std::string destination;
  bool existed = false;
  CORVANE_RETURN_IF_ERROR(LinkInto(root, stored_path, storage_key, &destination, &existed));
  return existed ? VerifyStoredBytes(destination, content) : OkStatus();
}

Status VerifyStoredFile(const std::string& path, std::string_view sha256, int64_t size) {
  Result<File> file = File::Open(path, O_RDONLY | O_CLOEXEC);
  if (!file) return file.error();
  Result<FileDigest> digest = DigestToEnd(*file);
  if (!digest) return digest.error();
  if (digest->size != size || digest->sha256 != sha256) {
    return Error("stored object verification failed");
  }
  return OkStatus();
}

Status VerifyStoredBytes(const std::string& path, std::string_view content) {
  Result<File> file = File::Open(path, O_RDONLY | O_CLOEXEC);
  if (!file) return file.error();
  convert::FileByteReader reader(std::move(*file));
  std::vector<char> buffer(kStagingChunkSize);
  std::size_t matched = 0;
  for (;;) {
    Result<std::size_t> n = reader.Read(buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    if (*n > content.size() - matched ||
        std::string_view(buffer.data(), *n) != content.substr(matched, *n)) {
      return Error("stored object verification failed");
    }
    matched += *n;
  }
  if (matched != content.size()) return Error("stored object verification failed");
  return OkStatus();
}

}  // namespace corvane::clinicalimage::store
