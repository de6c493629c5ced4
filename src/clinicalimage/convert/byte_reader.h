#ifndef CORVANE_CLINICALIMAGE_CONVERT_BYTE_READER_H_
#define CORVANE_CLINICALIMAGE_CONVERT_BYTE_READER_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// A source of bytes read in pieces, so that large photos are never held in
// memory whole.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills the front of buffer and returns how many bytes it wrote; 0 means
  // the end of the stream.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
  virtual Status Close() = 0;
};

// Reads an open file from its current position; owns the descriptor.
class FileByteReader : public ByteReader {
 public:
  explicit FileByteReader(File file) : file_(std::move(file)) {}

  Result<std::size_t> Read(std::span<char> buffer) override;
  Status Close() override { return file_.Close(); }

 private:
  File file_;
};

// Reads bytes held by the caller, which must outlive the reader.
class StringByteReader : public ByteReader {
 public:
  explicit StringByteReader(std::string_view data) : data_(data) {}

  Result<std::size_t> Read(std::span<char> buffer) override;
  Status Close() override { return OkStatus(); }

 private:
  std::string_view data_;
};

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_BYTE_READER_H_
