/*
 * Builds content-addressed storage keys and maps a key to a path under the store's root, refusing
 * keys that would name the root or leave it.
 */
#include "clinicalimage/store/storage_key.h"

#include "core/path.h"
#include "core/quote.h"

namespace corvane::clinicalimage::store {
namespace {

std::string HashedKey(std::string_view folder, std::string_view hash, std::string_view extension) {
  std::string name(hash);
  name += extension;
  // Files fan out by the first two hash digits: hash "abcd" with ".png" gives
  // "Originals/ab/abcd.png".
  return path::Join({folder, hash.substr(0, 2), name});
}

}  // namespace

std::string OriginalStorageKey(std::string_view hash, std::string_view extension) {
  return HashedKey("Originals", hash, extension);
}

std::string DerivativeStorageKey(std::string_view derivative_type, std::string_view hash) {
  return HashedKey(derivative_type == "thumbnail" ? "Thumbnails" : "Derivatives", hash, ".jpg");
}

Result<std::string> ResolveStorageKey(std::string_view root, std::string_view storage_key) {
  const std::string cleaned = path::Clean(storage_key);
  // Cleaning first turns "a/../../x" into "../x", which is refused, while "a/../b" becomes "b" and
  // is allowed.
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || path::IsAbs(cleaned)) {
    return Error("invalid storage key " + Quote(storage_key));
  }
  return path::Join({root, cleaned});
}

}  // namespace corvane::clinicalimage::store
