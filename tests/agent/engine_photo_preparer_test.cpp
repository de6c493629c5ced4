#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/engine.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

// An engine given no way to prepare photos refuses a turn with one rather
// than send it without the photo.
TEST(RazoraEnginePhotosTest, WithoutAPhotoPreparerPhotoTurnsFailBeforeSending) {
  auto gemini = fakes::StartAnswering(fakes::JsonResponse(200, "{}"));
  ASSERT_NE(gemini, nullptr);
  testing::TempDir dir;
  const std::string photo = dir.Sub("rash.jpg");
  const unsigned char skin[3] = {200, 150, 120};
  testing::WriteTextFile(photo, testing::MakeJPEG(8, 6, skin));
  RazoraEngineOptions options;
  options.APIKey = "gemini-key";
  options.Model = "gemini-default";
  options.SystemPrompt = "SYSTEM PROMPT";
  options.endpoints.gemini_base_url = gemini->url();
  auto engine = NewRazoraEngine(std::move(options));

  auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), "Look", {photo}, "",
                                                       "gemini", "");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "failed to load image '" + photo + "': no photo preparer is configured");
  EXPECT_TRUE(engine->History().empty());
  EXPECT_TRUE(gemini->requests().empty());
}

}  // namespace
}  // namespace corvane::agent
