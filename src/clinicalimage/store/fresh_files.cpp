#include "clinicalimage/store/fresh_files.h"

#include <algorithm>
#include <utility>

namespace corvane::clinicalimage::store {

void FreshFiles::Remember(std::string key, const std::string& path, std::string sha256) {
  Result<FileInfo> info = Stat(path);
  if (!info) return;  // then it is simply read when it is needed
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back({std::move(key), std::move(sha256), *info});
  if (entries_.size() > kKept) entries_.pop_front();
}

bool FreshFiles::TakeUnchanged(std::string_view key, const std::string& path,
                               std::string_view sha256) {
  FileInfo then;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.key == key; });
    if (entry == entries_.end()) return false;
    const bool same_hash = entry->sha256 == sha256;
    then = entry->info;
    entries_.erase(entry);
    if (!same_hash) return false;
  }
  Result<FileInfo> now = Stat(path);
  return now && now->is_regular && now->mode == 0400 && IsSameUnchangedFile(then, *now);
}

}  // namespace corvane::clinicalimage::store
