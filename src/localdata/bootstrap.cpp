#include "localdata/bootstrap.h"

#include <strings.h>

#include "core/file.h"
#include "core/path.h"
#include "core/strings.h"

namespace corvane::localdata {

namespace {

// Folder names of the older edition. The names are ASCII letters without
// special Unicode folds (no k or s), so an ASCII case-insensitive compare
// equals full Unicode case folding here.
bool IsOlderEditionName(const std::string& name) {
  return strcasecmp(name.c_str(), "Corvane2") == 0 || strcasecmp(name.c_str(), "Corvane 2") == 0;
}

}  // namespace

Result<std::string> ValidateRoot(const std::string& root) {
  std::string trimmed = TrimSpace(root);
  if (trimmed.empty()) return Error("Corvane data root is required");
  auto absolute = path::Abs(trimmed);
  if (!absolute) return absolute.error().Wrap("resolve data root");
  const std::string cleaned = *absolute;
  if (path::Dir(cleaned) == cleaned) return Error("unsafe Corvane data root: " + cleaned);
  for (std::string current = cleaned; path::Dir(current) != current; current = path::Dir(current)) {
    if (IsOlderEditionName(path::Base(current))) {
      return Error("Corvane 2 root or descendant is forbidden: " + cleaned);
    }
  }
  return cleaned;
}

Result<bool> DirectoryIsEmpty(const std::string& path) {
  auto names = ReadDirNames(path);
  if (!names) return names.error();
  return names->empty();
}

Result<Bootstrapped> Bootstrap(const std::string& root) {
  auto validated = ValidateRoot(root);
  if (!validated) return validated.error();
  const std::string& r = *validated;
  Layout layout = NewLayout(r);

  auto info = Stat(r);
  if (info) {
    if (!info->is_dir) return Error("data root is not a directory: " + r);
  } else if (info.error().Is(ErrorKind::kNotFound)) {
    Status made = MkdirAll(r, 0700);
    if (!made) return made.error().Wrap("create data root");
  } else {
    return info.error().Wrap("inspect data root");
  }

  auto marker = ReadInstallation(layout.Marker);
  if (!marker) return marker.error();
  Installation installation;
  if (marker->has_value()) {
    installation = **marker;
  } else {
    auto empty = DirectoryIsEmpty(r);
    if (!empty) return empty.error().Wrap("read data root");
    if (!*empty)
      return Error(std::string(kUnmanagedDataRootText) + ": " + r, ErrorKind::kUnmanagedDataRoot);
    auto created = CreateInstallation(layout, Now());
    if (!created) return created.error();
    installation = *created;
  }

  CORVANE_RETURN_IF_ERROR(ValidateInstallation(installation));

  for (const std::string& dir : RequiredDirectories(layout)) {
    Status made = MkdirAll(dir, 0700);
    if (!made) return made.error().Wrap("create local data directory " + dir);
  }
  return Bootstrapped{layout, installation};
}

}  // namespace corvane::localdata
