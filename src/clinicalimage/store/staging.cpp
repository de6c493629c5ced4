/*
 * Streams bytes from a reader into a new, exclusively created file in the staging folder, hashing
 * them and keeping the first bytes for media-type sniffing as it goes. StageReader wraps the copy
 * so that a failed copy removes the half-written file, then closes the reader and also removes a
 * finished file when that close fails. StagedFileRemover unlinks its path on destruction unless
 * the path is empty.
 */
#include "clinicalimage/store/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "clinicalimage/store/media_type.h"
#include "core/file.h"
#include "core/mime_sniff.h"
#include "core/path.h"
#include "core/random.h"
#include "core/sha256.h"

namespace corvane::clinicalimage::store {
namespace {

// A fresh "object-<random>" file. 128 random bits make a clash practically
// impossible; O_EXCL makes one fail rather than share a file.
Result<File> CreateStagingFile(const std::string& staging_dir) {
  Result<std::string> suffix = RandomID();
  if (!suffix) return suffix.error();
  return File::Open(path::Join({staging_dir, "object-" + *suffix}),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

Result<StagedFile> CopyInto(const Context& ctx, convert::ByteReader& reader, File& file) {
  StagedFile staged;
  staged.path = file.path();
  std::string prefix;
  Sha256 digest;
  std::vector<char> buffer(kStagingChunkSize);
  for (;;) {
    if (std::optional<Error> err = ctx.Err()) return *err;
    Result<std::size_t> n = reader.Read(buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    const std::string_view chunk(buffer.data(), *n);
    // Only the first kSniffLength bytes are kept across chunks: a short first read is kept whole
    // and later reads top it up until the limit.
    if (prefix.size() < kSniffLength) {
      prefix.append(chunk.substr(0, kSniffLength - prefix.size()));
    }
    CORVANE_RETURN_IF_ERROR(file.Write(chunk));
    digest.Update(chunk);
    staged.size += static_cast<int64_t>(*n);
  }
  // Flushing before fchmod and close means the file is on disk and read-only before its hash and
  // size are reported.
  CORVANE_RETURN_IF_ERROR(file.Sync());
  if (::fchmod(file.fd(), 0400) != 0) return PathError("chmod", file.path(), errno);
  CORVANE_RETURN_IF_ERROR(file.Close());
  staged.sha256 = digest.FinishHex();
  staged.media_type = DetectImageMediaType(prefix);
  return staged;
}

}  // namespace

Result<StagedFile> StageReader(const Context& ctx, const std::string& staging_dir,
                               convert::ByteReader& reader) {
  Result<StagedFile> staged = [&]() -> Result<StagedFile> {
    CORVANE_RETURN_IF_ERROR(MkdirAll(staging_dir, 0700));
    Result<File> file = CreateStagingFile(staging_dir);
    if (!file) return file.error();
    Result<StagedFile> copied = CopyInto(ctx, reader, *file);
    if (!copied) {
      (void)file->Close();
      ::unlink(file->path().c_str());
    }
    return copied;
  }();
  // The reader is closed whatever happened. A close error replaces only a success; an earlier copy
  // error is returned instead.
  Status closed = reader.Close();
  if (staged && !closed) {
    ::unlink(staged->path.c_str());
    return closed.error();
  }
  return staged;
}

StagedFileRemover::~StagedFileRemover() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace corvane::clinicalimage::store
