#ifndef CORVANE_CLINICALIMAGE_CONVERT_IMAGE_SOURCE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_IMAGE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// Bytes of a photo read by position, for checks that jump from one header to
// the next. The length is fixed when the source is made and no read goes past
// it, so a file that grows while it is checked is judged as it was.
class ImageSource {
 public:
  // The most one Read returns.
  static constexpr std::size_t kMaxRead = 64 * 1024;

  explicit ImageSource(uint64_t size) : size_(size) {}
  virtual ~ImageSource() = default;
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  uint64_t size() const { return size_; }

  // The bytes [offset, offset + length); the range must lie within size()
  // and length be at most kMaxRead. The view is valid until the next Read.
  virtual Result<std::string_view> Read(uint64_t offset, std::size_t length) = 0;

 private:
  uint64_t size_;
};

// Bytes held by the caller, which must outlive the source.
class MemoryImageSource : public ImageSource {
 public:
  explicit MemoryImageSource(std::string_view data) : ImageSource(data.size()), data_(data) {}

  Result<std::string_view> Read(uint64_t offset, std::size_t length) override;

 private:
  std::string_view data_;
};

// A file read with pread(2) through one buffer of kMaxRead bytes, so memory
// stays the same whatever the file's size. It is not mapped: a mapped file
// truncated by its writer would kill the process with SIGBUS.
class FileImageSource : public ImageSource {
 public:
  // Opens path and takes its length; a missing file has kind kNotFound.
  static Result<std::unique_ptr<FileImageSource>> Open(const std::string& path);

  Result<std::string_view> Read(uint64_t offset, std::size_t length) override;

 private:
  FileImageSource(File file, uint64_t size) : ImageSource(size), file_(std::move(file)) {}

  File file_;
  std::vector<char> buffer_;
  uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_length_ = 0;
};

// Reads big-endian fields one after another within [position, end) of a
// source. Reading past end fails with `cut_short`.
class SourceCursor {
 public:
  SourceCursor(ImageSource& source, uint64_t position, uint64_t end, std::string cut_short)
      : source_(source), position_(position), end_(end), cut_short_(std::move(cut_short)) {}

  uint64_t position() const { return position_; }
  uint64_t remaining() const { return end_ - position_; }

  // An unsigned big-endian number of `bytes` bytes (0 to 8; 0 reads 0).
  Result<uint64_t> ReadUint(std::size_t bytes);
  Result<std::string_view> ReadBytes(std::size_t length);
  Status Skip(uint64_t length);

 private:
  ImageSource& source_;
  uint64_t position_;
  uint64_t end_;
  std::string cut_short_;
};

// A four-character code (a PNG chunk or box type) as it may be shown in a
// message: the bytes come from the file, so anything but a letter, digit or
// space shows as '?'.
std::string PrintableTag(std::string_view tag);

// The error of an image that is not whole: kind kIncomplete, and a message
// "incomplete image: <what>".
Error IncompleteImage(std::string_view what);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_IMAGE_SOURCE_H_
