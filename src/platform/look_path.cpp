#include "platform/look_path.h"

#include <unistd.h>

#include <cstdlib>

#include "core/file.h"
#include "core/path.h"

namespace corvane::platform {

Result<std::string> LookPath(std::string_view name, std::string_view search_path) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (!name.empty()) {
    std::string_view dirs = search_path;
    while (true) {
      const size_t colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      std::string candidate = path::Join({dir.empty() ? "." : dir, name});
      Result<FileInfo> info = Stat(candidate);
      if (info && info->is_regular && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      if (colon == std::string_view::npos) break;
      dirs = dirs.substr(colon + 1);
    }
  }
  return Error("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

std::string ProcessSearchPath() {
  const char* value = std::getenv("PATH");
  return value == nullptr ? "" : value;
}

}  // namespace corvane::platform
