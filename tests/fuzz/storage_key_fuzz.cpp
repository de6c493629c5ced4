// Storage keys as the image index records them, resolved against the store's
// root: the first byte picks the root, the rest is the key.
#include <string>

#include "clinicalimage/store/storage_key.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size == 0) return 0;
  const std::string roots[] = {"/data/PatientData/Images/ImageStore", "/", "store",
                               "/data/Image Store/"};
  const std::string& root = roots[data[0] % 4];
  const std::string_view key = AsText(data + 1, size - 1);

  auto resolved = clinicalimage::store::ResolveStorageKey(root, key);
  if (!resolved) return 0;
  // Whatever the key, the result stays strictly below the root.
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += "/";
  Check(resolved->starts_with(prefix) && resolved->size() > prefix.size(),
        "a resolved key stays below the root");
  const std::string rest = resolved->substr(prefix.size());
  Check(rest != ".." && !rest.starts_with("../") && rest.find("/../") == std::string::npos &&
            !rest.ends_with("/.."),
        "a resolved key never climbs");
  return 0;
}
