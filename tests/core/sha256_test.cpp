/*
 * Checks Sha256 against well-known digests of the empty string, "abc" and a million 'a's, and
 * checks that incremental Update calls match the one-shot Sha256Hex.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, IncrementalMatchesOneShotAndRestarts) {
  Sha256 hash;
  hash.Update("a");
  hash.Update("");
  hash.Update("bc");
  // FinishHex resets the state, so the next Update starts a new hash instead of continuing the old
  // one.
  EXPECT_EQ(hash.FinishHex(), Sha256Hex("abc"));
  hash.Update("abc");
  EXPECT_EQ(hash.FinishHex(), Sha256Hex("abc"));

  // The moved-to object continues from the moved-from state. That state is fresh after FinishHex,
  // so hashing "x" gives the digest of "x" alone.
  Sha256 moved = std::move(hash);
  moved.Update("x");
  EXPECT_EQ(moved.FinishHex(), Sha256Hex("x"));
}

}  // namespace
}  // namespace corvane
