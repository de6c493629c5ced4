#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index_fixture.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::longitudinal {
namespace {

TEST(StableIDTest, PrefixAndFirstSixteenBytesOfDigest) {
  // Known SHA-256 vectors: "" and "abc".
  EXPECT_EQ(StableId("study", {}), "study:e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(StableId("study", {""}), "study:e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(StableId("x", {"abc"}), "x:ba7816bf8f01cfea414140de5dae2223");
  // Parts are joined by one zero byte, so a different split is a different ID.
  EXPECT_EQ(StableId("t", {"a", "bc"}), "t:" + Sha256Hex(std::string("a\0bc", 4)).substr(0, 32));
  EXPECT_EQ(StableId("t", {"", ""}), "t:" + Sha256Hex(std::string(1, '\0')).substr(0, 32));
  EXPECT_NE(StableId("t", {"a", "bc"}), StableId("t", {"ab", "c"}));
}

TEST(CanonicalProtocolTest, FirstMatchingWordInOrder) {
  struct Case {
    std::string view;
    std::string want;
  };
  const Case cases[] = {
      {"Close-up of the left forearm", "close-up"},
      {"ORIENTATION shot", "orientation"},
      {"comparison with last week", "comparison"},
      {"close comparison", "close-up"},  // close wins over compar
      {"orientation for comparison", "orientation"},
      {"frontal", "standard"},
      {"", "standard"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalProtocol(c.view), c.want) << c.view;
}

}  // namespace
}  // namespace corvane::clinicalimage::longitudinal
