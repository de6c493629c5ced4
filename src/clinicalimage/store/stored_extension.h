#ifndef CORVANE_CLINICALIMAGE_STORE_STORED_EXTENSION_H_
#define CORVANE_CLINICALIMAGE_STORE_STORED_EXTENSION_H_

#include <string>
#include <string_view>

namespace corvane::clinicalimage::store {

// The extension, with its dot, that a stored original gets from the name it
// came with and its media type. PNG, HEIC and HEIF always get their own;
// JPEG keeps ".jpg" or ".jpeg" from the name, else ".jpg"; anything else
// keeps the name's extension (lower-cased) when it is one to ten letters or
// digits, else ".bin", so no hostile name reaches the store's paths.
std::string StoredExtension(std::string_view file_name, std::string_view media_type);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_STORED_EXTENSION_H_
