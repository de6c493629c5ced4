/*
 * Implements the two byte sources and the cursor that walks big-endian fields over them.
 * MemoryImageSource hands back slices of bytes the caller holds. FileImageSource serves each read
 * from one kMaxRead buffer that pread refills at the requested offset, so a returned view lasts
 * only until the next Read. SourceCursor checks every read and skip against its end and turns an
 * overrun into an IncompleteImage error carrying its cut_short text.
 */
#include "clinicalimage/convert/image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace corvane::clinicalimage::convert {

Error IncompleteImage(std::string_view what) {
  return Error("incomplete image: " + std::string(what), ErrorKind::kIncomplete);
}

std::string PrintableTag(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    const bool shown =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    if (!shown) c = '?';
  }
  return out;
}

Result<std::string_view> MemoryImageSource::Read(uint64_t offset, std::size_t length) {
  assert(offset <= size() && length <= size() - offset);
  return data_.substr(offset, length);
}

Result<std::unique_ptr<FileImageSource>> FileImageSource::Open(const std::string& path) {
  // O_NONBLOCK so that a FIFO in the inbox cannot stall the open; it does
  // not change reads of a regular file.
  Result<File> file = File::Open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return file.error();
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("read " + path + ": not a regular file");
  return std::unique_ptr<FileImageSource>(
      new FileImageSource(std::move(*file), static_cast<uint64_t>(st.st_size)));
}

Result<std::string_view> FileImageSource::Read(uint64_t offset, std::size_t length) {
  assert(offset <= size() && length <= size() - offset && length <= kMaxRead);
  // A hit needs the whole range inside the last fill: with the buffer at offset 1000 holding 65536
  // bytes, a read of 100 bytes at 1200 needs 200 + 100 <= 65536, so it is served with no system
  // call.
  if (offset >= buffer_offset_ && offset - buffer_offset_ + length <= buffer_length_) {
    return std::string_view(buffer_.data() + (offset - buffer_offset_), length);
  }
  if (buffer_.empty()) buffer_.resize(kMaxRead);
  // The fill takes a whole window from offset rather than just length, so later nearby reads hit
  // the buffer; near the end of the file it is clipped to size().
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kMaxRead, size() - offset));
  std::size_t got = 0;
  // Cleared before reading so that a failed or short fill leaves no stale range that a later call
  // would take as a hit.
  buffer_length_ = 0;
  while (got < want) {
    const ssize_t n =
        ::pread(file_.fd(), buffer_.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", file_.path(), errno);
    }
    // A zero return is end of file; the shortfall is judged after the loop.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Fewer bytes than the length seen at open: the file was cut meanwhile.
  if (got < length) return IncompleteImage("the file shrank while it was read");
  buffer_offset_ = offset;
  buffer_length_ = got;
  return std::string_view(buffer_.data(), length);
}

Result<uint64_t> SourceCursor::ReadUint(std::size_t bytes) {
  assert(bytes <= 8);
  Result<std::string_view> field = ReadBytes(bytes);
  if (!field) return field.error();
  uint64_t value = 0;
  // Each new byte goes in below the earlier ones: bytes 01 02 give 0x0102, which is 258.
  for (char c : *field) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

Result<std::string_view> SourceCursor::ReadBytes(std::size_t length) {
  assert(length <= ImageSource::kMaxRead);
  if (length > remaining()) return IncompleteImage(cut_short_);
  Result<std::string_view> bytes = source_.Read(position_, length);
  // The position moves only on success, so a failed read leaves the cursor where it was.
  if (bytes) position_ += length;
  return bytes;
}

Status SourceCursor::Skip(uint64_t length) {
  // Skip reads nothing, so unlike ReadBytes it can pass over more than kMaxRead bytes at once.
  if (length > remaining()) return IncompleteImage(cut_short_);
  position_ += length;
  return OkStatus();
}

}  // namespace corvane::clinicalimage::convert
