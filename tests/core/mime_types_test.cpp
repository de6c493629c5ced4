/*
 * TypeByExtension looks up a dot-prefixed extension case-insensitively in a built-in table and
 * returns an empty string for anything missing from it, such as .txt, .heic, a name without its
 * dot, or empty input.
 */
#include "core/mime_types.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TypeByExtensionTest, UsesTheBuiltInTableOnly) {
  EXPECT_EQ(TypeByExtension(".jpg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".JPEG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".Png"), "image/png");
  EXPECT_EQ(TypeByExtension(".webp"), "image/webp");
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".heic"), "");
  EXPECT_EQ(TypeByExtension(".txt"), "");
  EXPECT_EQ(TypeByExtension("jpg"), "");
  EXPECT_EQ(TypeByExtension(""), "");
}

}  // namespace
}  // namespace corvane
