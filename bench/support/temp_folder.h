#ifndef CORVANE_BENCH_SUPPORT_TEMP_FOLDER_H_
#define CORVANE_BENCH_SUPPORT_TEMP_FOLDER_H_

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace corvane::bench {

// A fresh folder under /tmp, removed with everything in it at the end. A
// benchmark needs its files on a real disk: fsync cost is part of what it
// measures.
class TempFolder {
 public:
  // A benchmark cannot run without its folder, and paths made from an empty
  // one would point at the root: stop right there.
  TempFolder() {
    std::string pattern = "/tmp/corvane-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("corvane bench: mkdtemp under /tmp");
      std::abort();
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SUPPORT_TEMP_FOLDER_H_
