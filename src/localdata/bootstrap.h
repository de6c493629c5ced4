#ifndef CORVANE_LOCALDATA_BOOTSTRAP_H_
#define CORVANE_LOCALDATA_BOOTSTRAP_H_

#include <string>

#include "core/result.h"
#include "localdata/installation.h"
#include "localdata/layout.h"

namespace corvane::localdata {

// Text of the error for a root that holds something other than our data;
// the error carries ErrorKind::kUnmanagedDataRoot.
inline constexpr const char* kUnmanagedDataRootText =
    "data root is not an empty or managed Corvane directory";

struct Bootstrapped {
  Layout layout;
  Installation installation;
};

// Accepts a root only when it is empty (then initialised with a fresh marker)
// or already carries a valid marker of this product; makes sure the required
// directories exist. Never removes anything.
Result<Bootstrapped> Bootstrap(const std::string& root);

// The cleaned absolute root, refusing blank, file-system-root and older
// edition locations.
Result<std::string> ValidateRoot(const std::string& root);

// True when the directory has no entries at all (hidden files count).
Result<bool> DirectoryIsEmpty(const std::string& path);

}  // namespace corvane::localdata

#endif  // CORVANE_LOCALDATA_BOOTSTRAP_H_
