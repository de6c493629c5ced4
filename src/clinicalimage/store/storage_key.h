#ifndef CORVANE_CLINICALIMAGE_STORE_STORAGE_KEY_H_
#define CORVANE_CLINICALIMAGE_STORE_STORAGE_KEY_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::clinicalimage::store {

// A storage key is a stored file's path relative to the store's root, as the
// index records it: <folder>/<first two hash digits>/<hash><extension>.

// Originals/hh/<hash><extension>.
std::string OriginalStorageKey(std::string_view hash, std::string_view extension);

// Thumbnails/hh/<hash>.jpg for "thumbnail", else Derivatives/hh/<hash>.jpg.
std::string DerivativeStorageKey(std::string_view derivative_type, std::string_view hash);

// root joined with the key, after cleaning the
// key lexically. A key that names the root itself, climbs out of it or is
// absolute is refused with "invalid storage key %q".
Result<std::string> ResolveStorageKey(std::string_view root, std::string_view storage_key);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_STORAGE_KEY_H_
