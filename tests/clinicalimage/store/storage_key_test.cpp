/*
 * Tests the storage-key helpers. ResolveStorageKey joins a relative key to the store root and
 * normalizes it, refusing empty and absolute keys, keys naming the root itself and keys that climb
 * above it. The key builders place each file under a folder named for the first two characters of
 * its hash.
 */
#include "clinicalimage/store/storage_key.h"

#include <gtest/gtest.h>

namespace corvane::clinicalimage::store {
namespace {

TEST(StorageKeyTest, ResolvesOnlyKeysInsideTheRoot) {
  struct Case {
    const char* key;
    const char* want;  // the path, or the error
    bool ok;
  };
  const Case cases[] = {
      {"Originals/3f/3fab.heic", "/store/Originals/3f/3fab.heic", true},
      {"Originals//3f/./x.jpg", "/store/Originals/3f/x.jpg", true},
      {"Originals/../Thumbnails/x.jpg", "/store/Thumbnails/x.jpg", true},
      {"../x", "invalid storage key \"../x\"", false},
      {"Originals/../../x", "invalid storage key \"Originals/../../x\"", false},
      {"/etc/x", "invalid storage key \"/etc/x\"", false},
      {"..", "invalid storage key \"..\"", false},
      {"./", "invalid storage key \"./\"", false},
      {"", "invalid storage key \"\"", false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ResolveStorageKey("/store", c.key);
    ASSERT_EQ(got.has_value(), c.ok) << c.key;
    // One comparison covers both outcomes: the resolved path when the key is accepted, otherwise
    // the error text.
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.key;
  }
}

TEST(StorageKeyTest, KeysAreFannedOutByTheFirstTwoHashDigits) {
  const std::string hash(64, 'a');
  EXPECT_EQ(OriginalStorageKey(hash, ".heic"), "Originals/aa/" + hash + ".heic");
  // normalized and preview keys share the Derivatives folder while thumbnail keys go to
  // Thumbnails; every derivative key ends in .jpg whatever the original's extension.
  EXPECT_EQ(DerivativeStorageKey("normalized", hash), "Derivatives/aa/" + hash + ".jpg");
  EXPECT_EQ(DerivativeStorageKey("preview", hash), "Derivatives/aa/" + hash + ".jpg");
  EXPECT_EQ(DerivativeStorageKey("thumbnail", hash), "Thumbnails/aa/" + hash + ".jpg");
}

}  // namespace
}  // namespace corvane::clinicalimage::store
