#ifndef CORVANE_TESTS_FUZZ_FUZZ_INPUT_H_
#define CORVANE_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// What the fuzz targets share: the input as text, and a check that stops the
// run so libFuzzer keeps the input that broke a promise of the code.
namespace corvane::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void Check(bool ok, const char* promise) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
    std::abort();
  }
}

}  // namespace corvane::fuzz

#endif  // CORVANE_TESTS_FUZZ_FUZZ_INPUT_H_
