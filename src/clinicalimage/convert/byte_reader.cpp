/*
 * Two ByteReader sources: FileByteReader pulls bytes from its descriptor with read(2), and
 * StringByteReader hands out a borrowed view, shrinking it as bytes are copied.
 */
#include "clinicalimage/convert/byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::clinicalimage::convert {

Result<std::size_t> FileByteReader::Read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(file_.fd(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // Interrupted reads are retried; any other failure carries the path and errno.
    if (errno != EINTR) return PathError("read", file_.path(), errno);
  }
}

Result<std::size_t> StringByteReader::Read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), data_.size());
  std::memcpy(buffer.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

}  // namespace corvane::clinicalimage::convert
