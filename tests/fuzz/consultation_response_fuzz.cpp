// The consultation service's reply body, as the client decodes it.
#include <string>

#include "core/json.h"
#include "fuzz/fuzz_input.h"
#include "remote/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  auto response = remote::DecodeResponse(AsText(data, size));
  if (!response) return 0;
  // Re-encoding what was read must give a body that reads the same.
  const std::string body = json::Encode(response->ToJson());
  auto again = remote::DecodeResponse(body);
  Check(again.has_value(), "an encoded response decodes");
  Check(again->Answer == response->Answer && again->RequestID == response->RequestID &&
            again->ProtocolVersion == response->ProtocolVersion &&
            again->Error.has_value() == response->Error.has_value(),
        "an encoded response reads back unchanged");
  return 0;
}
