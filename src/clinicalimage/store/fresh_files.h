#ifndef CORVANE_CLINICALIMAGE_STORE_FRESH_FILES_H_
#define CORVANE_CLINICALIMAGE_STORE_FRESH_FILES_H_

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "core/file.h"

namespace corvane::clinicalimage::store {

// Files the store installed under a new name in this run, each remembered
// with the identity it had then. Its bytes were hashed as they were
// written and flushed, so while that identity holds (same inode, size,
// modification time, still read-only) its hash is known without reading
// it. Shared by the threads that import at once.
class FreshFiles {
 public:
  // Remembers the file now at `path`, installed under `key` with bytes
  // hashing to `sha256`. Only the latest few are kept.
  void Remember(std::string key, const std::string& path, std::string sha256);

  // Whether the file at `path` is the one remembered under `key` with
  // `sha256`, untouched since. It is forgotten either way: a file is taken
  // on trust once, right after its install.
  bool TakeUnchanged(std::string_view key, const std::string& path, std::string_view sha256);

 private:
  static constexpr std::size_t kKept = 64;

  struct Entry {
    std::string key;
    std::string sha256;
    FileInfo info;
  };

  std::mutex mu_;
  std::deque<Entry> entries_;
};

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_FRESH_FILES_H_
