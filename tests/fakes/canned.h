#ifndef CORVANE_TESTS_FAKES_CANNED_H_
#define CORVANE_TESTS_FAKES_CANNED_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "fakes/fake_server.h"

namespace corvane::fakes {

// A JSON answer with the given status.
inline FakeResponse JsonResponse(int status, std::string body) {
  FakeResponse reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// A loopback service that answers every request with `reply`.
inline std::unique_ptr<FakeServer> StartAnswering(FakeResponse reply) {
  auto server = FakeServer::Start([reply](const FakeRequest&) { return reply; });
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_CANNED_H_
