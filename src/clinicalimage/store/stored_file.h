#ifndef CORVANE_CLINICALIMAGE_STORE_STORED_FILE_H_
#define CORVANE_CLINICALIMAGE_STORE_STORED_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::clinicalimage::store {

// Hard-links the staged file (hashed as it was written, then flushed) to
// the storage key's place under root (parent folders created 0700) and
// flushes the folder that holds the new name. A destination that already
// exists is accepted, since content addressing means it holds the same
// bytes, and is verified to prove it; a new name is the staged file itself
// and is not read back. Other link failures give "install immutable
// object: <cause>". Sets `created`, when given, to whether the name is new.
Status InstallStaged(std::string_view root, const std::string& staged_path,
                     std::string_view storage_key, std::string_view sha256, int64_t size,
                     bool* created = nullptr);

// Gives a stored file (flushed and read-only) a second name at the storage
// key's place, for identical content stored under another key. The caller
// has verified that the file holds `content`, whose hash names the key; a
// name that exists already is compared with `content` itself.
Status LinkStoredFile(std::string_view root, const std::string& stored_path,
                      std::string_view storage_key, std::string_view content);

// Succeeds when the file at path has exactly `size` bytes hashing to
// `sha256`; otherwise "stored object verification failed". Open and read
// errors are returned as they are.
Status VerifyStoredFile(const std::string& path, std::string_view sha256, int64_t size);

// Succeeds when the file at path holds exactly `content`; otherwise "stored
// object verification failed". Cheaper than hashing it when the bytes it
// must hold are at hand.
Status VerifyStoredBytes(const std::string& path, std::string_view content);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_STORED_FILE_H_
