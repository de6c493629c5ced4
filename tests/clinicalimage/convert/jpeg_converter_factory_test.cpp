/*
 * Checks how ChooseJPEGConverter and NewJPEGConverter pick the HEIC fallback of the portable
 * converter and how they describe it in the capability line. Each case makes its own bin
 * directory, with or without a shell-script sips. The search path puts an entry holding no sips
 * first and that bin second, and each case says whether libheif may be offered. Expected order: a
 * sips that prints a version, otherwise libheif when it is offered and can decode HEIC, otherwise
 * no fallback. NewJPEGConverter is checked against the real PATH, only when no sips is present.
 */
#include "clinicalimage/convert/jpeg_converter_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clinicalimage/convert/heif_converter.h"
#include "clinicalimage/convert/sips_converter.h"
#include "platform/look_path.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::convert {

using platform::LookPath;
using platform::ProcessSearchPath;
namespace {

using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

constexpr const char* kUnavailable =
    "portable JPEG and PNG; HEIC unavailable until a platform converter is installed";

enum class Fallback { kNone, kSips, kLibheif };

TEST(ChooseJPEGConverterTest, PrefersAnAnsweringSipsThenLibheif) {
  TempDir dir;
  // The expected libheif line depends on whether this build's libheif decodes HEIC; when it
  // cannot, the unavailable line is expected instead.
  const std::string heif_line = LibheifDecodesHEIC()
                                    ? "portable JPEG and PNG; HEIC via libheif " + LibheifVersion()
                                    : kUnavailable;
  const Fallback heif_fallback = LibheifDecodesHEIC() ? Fallback::kLibheif : Fallback::kNone;
  struct Case {
    const char* name;
    const char* sips_script;  // null: no sips on the search path
    bool offer_libheif;
    std::string capability;
    Fallback fallback;
  };
  // The sips version is the script's output trimmed (" 1.2.3 " becomes "1.2.3"). A sips that
  // prints nothing is not used, and a sips that exits non-zero gives way to libheif.
  const Case cases[] = {
      {"sips answers", "echo ' 1.2.3 '\n", true, "portable JPEG and PNG; HEIC via sips 1.2.3",
       Fallback::kSips},
      {"sips silent", "exit 0\n", false, kUnavailable, Fallback::kNone},
      {"sips failing", "exit 1\n", true, heif_line, heif_fallback},
      {"no sips", nullptr, true, heif_line, heif_fallback},
      {"nothing", nullptr, false, kUnavailable, Fallback::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own bin directory, so scripts from earlier cases never appear on its
    // path.
    const std::string bin = dir.Sub(std::string(c.name) + "/bin");
    if (c.sips_script != nullptr) {
      WriteTextFile(bin + "/sips", std::string("#!/bin/sh\n") + c.sips_script);
      ::chmod((bin + "/sips").c_str(), 0700);
    }
    JPEGConverterChoice choice =
        ChooseJPEGConverter(Context::Background(), {dir.Sub("empty") + ":" + bin, c.offer_libheif});
    ASSERT_NE(choice.converter, nullptr);
    EXPECT_EQ(choice.capability, c.capability);
    const JPEGConverter* fallback = choice.converter->fallback().get();
    switch (c.fallback) {
      case Fallback::kNone:
        EXPECT_EQ(fallback, nullptr);
        break;
      case Fallback::kSips: {
        auto* sips = dynamic_cast<const SIPSJPEGConverter*>(fallback);
        ASSERT_NE(sips, nullptr);
        EXPECT_EQ(sips->executable(), bin + "/sips");
        EXPECT_EQ(sips->version(), "1.2.3");
        break;
      }
      case Fallback::kLibheif:
        EXPECT_NE(dynamic_cast<const HeifJPEGConverter*>(fallback), nullptr);
        break;
    }
  }
}

TEST(NewJPEGConverterTest, OffersLibheifWhereSipsIsAbsent) {
  // A real sips would be preferred over libheif, so the test is skipped when one is on PATH.
  if (LookPath("sips", ProcessSearchPath())) GTEST_SKIP() << "a sips is on PATH";
  JPEGConverterChoice choice = NewJPEGConverter(Context::Background());
  ASSERT_NE(choice.converter, nullptr);
#ifdef __APPLE__
  EXPECT_EQ(choice.capability, kUnavailable);
#else
  EXPECT_EQ(choice.capability, LibheifDecodesHEIC()
                                   ? "portable JPEG and PNG; HEIC via libheif " + LibheifVersion()
                                   : std::string(kUnavailable));
#endif
}

}  // namespace
}  // namespace corvane::clinicalimage::convert
