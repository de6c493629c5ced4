#ifndef CORVANE_CORE_RANDOM_H_
#define CORVANE_CORE_RANDOM_H_

#include <span>
#include <string>

#include "core/result.h"

namespace corvane {

// Fills out from the kernel's cryptographically secure source (getrandom).
// Fails with the system's error text.
Status RandomBytes(std::span<unsigned char> out);

// 32 random bytes as 64 lower-case hex digits (installation and request IDs).
Result<std::string> NewIdentity();

// A random version-4 UUID, lower case, 8-4-4-4-12.
Result<std::string> NewUUID();

// 16 random bytes as 32 lower-case hex digits.
Result<std::string> RandomID();

}  // namespace corvane

#endif  // CORVANE_CORE_RANDOM_H_
