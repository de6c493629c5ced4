/*
 * Checks that FreshFiles hands back a remembered file only when the key and hash match and the
 * file has not been changed. A change to its mode, its bytes and timestamp, its identity on disk,
 * or its existence all count. Each case starts from a read-only file in its own temporary folder
 * and a new FreshFiles, so no case sees another's state. A successful take uses up the entry.
 */
#include "clinicalimage/store/fresh_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace corvane::clinicalimage::store {
namespace {

// A file is trusted only while nothing about it has changed since it was
// remembered, and only once.
TEST(FreshFilesTest, OnlyAnUntouchedFileIsTakenOnTrustAndOnlyOnce) {
  struct Case {
    const char* name;
    // Null means the file is left as remembered; otherwise it gets the stored path and the folder
    // holding it.
    std::function<void(const std::string& path, const std::string& dir)> touch;
    const char* key;     // taken under this key
    const char* sha256;  // and this hash
    bool trusted;
  };
  const Case cases[] = {
      {"untouched", nullptr, "k", "h", true},
      {"another key", nullptr, "other", "h", false},
      {"another hash", nullptr, "k", "other", false},
      {"made writable",
       [](const std::string& path, const std::string&) { ::chmod(path.c_str(), 0600); }, "k", "h",
       false},
      {"rewritten in place, same size",
       [](const std::string& path, const std::string&) {
         ::chmod(path.c_str(), 0600);
         // The new bytes have the same length as the original "bytes", so size alone cannot reveal
         // the change; the timestamp bump makes the modification time differ even within one
         // second.
         testing::WriteTextFile(path, "BYTES");
         ::chmod(path.c_str(), 0400);
         // A later second than anything written before in this test.
         const struct timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
         ::utimes(path.c_str(), later);
       },
       "k", "h", false},
      {"replaced by another file",
       [](const std::string& path, const std::string& dir) {
         const std::string other = dir + "/other";
         testing::WriteTextFile(other, "bytes");
         ::chmod(other.c_str(), 0400);
         // The rename swaps in a different file with identical bytes and mode, so only its
         // identity on disk differs.
         std::rename(other.c_str(), path.c_str());
       },
       "k", "h", false},
      {"gone", [](const std::string& path, const std::string&) { std::remove(path.c_str()); }, "k",
       "h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Sub("stored");
    testing::WriteTextFile(path, "bytes");
    // Read-only is the remembered baseline, so the "made writable" case changes nothing but this
    // mode.
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    FreshFiles fresh;
    fresh.Remember("k", path, "h");
    if (c.touch) c.touch(path, dir.path());
    EXPECT_EQ(fresh.TakeUnchanged(c.key, path, c.sha256), c.trusted);
    // A trusted take consumes the entry, so the same request right after must fail.
    if (c.trusted) EXPECT_FALSE(fresh.TakeUnchanged("k", path, "h"));  // never twice
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::store
