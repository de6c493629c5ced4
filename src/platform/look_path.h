#ifndef CORVANE_PLATFORM_LOOK_PATH_H_
#define CORVANE_PLATFORM_LOOK_PATH_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::platform {

// Finds the program `name` in the colon-separated folder list search_path
// (the form of $PATH; an empty entry means the working folder) and returns
// the first regular executable file found. A name holding a "/" is returned
// as it is. Fails with `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(std::string_view name, std::string_view search_path);

// The executable search path of this process ($PATH, empty when unset).
std::string ProcessSearchPath();

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_LOOK_PATH_H_
