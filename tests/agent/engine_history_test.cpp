#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_fixture.h"

namespace corvane::agent {
namespace {

TEST(RazoraEngineTest, HistoryKeepsOnlyCompletedExchanges) {
  int calls = 0;
  Providers providers([calls](const FakeRequest&) mutable {
    ++calls;
    if (calls == 1) return GeminiText("first answer");
    if (calls == 2) return GeminiText("second answer");
    return Json(R"({"error":{"code":503,"message":"overloaded"}})", 503);
  });
  ASSERT_TRUE(providers.ok());
  // Claude's service cannot be reached; the first turns go to Gemini.
  RazoraEngineOptions options = providers.Options();
  options.endpoints.anthropic_base_url = ClosedURL();
  auto engine = NewRazoraEngine(std::move(options));
  const Context ctx = Context::Background();

  ASSERT_TRUE(engine->CallUniversalProviderWithAudio(ctx, "first question", {}, "", "gemini", ""));
  ASSERT_EQ(engine->History().size(), 2u);
  EXPECT_EQ(TurnJson(engine->History()),
            Ordered::parse(R"([{"role":"user","parts":[{"text":"first question"}]},
                               {"role":"model","parts":[{"text":"first answer"}]}])"));

  // The second turn carries the first exchange.
  ASSERT_TRUE(engine->CallUniversalProviderWithAudio(ctx, "second question", {}, "", "", ""));
  const Ordered contents = Body(providers.gemini->requests().at(1))["contents"];
  EXPECT_EQ(contents, Ordered::parse(R"([{"role":"user","parts":[{"text":"first question"}]},
                                         {"role":"model","parts":[{"text":"first answer"}]},
                                         {"role":"user","parts":[{"text":"second question"}]}])"));
  ASSERT_EQ(engine->History().size(), 4u);
  const Ordered before = TurnJson(engine->History());

  // A Gemini refusal and an unreachable adapter both leave it as it was.
  auto refused = engine->CallUniversalProviderWithAudio(ctx, "third", {}, "", "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Gemini API error (503): overloaded");
  EXPECT_EQ(TurnJson(engine->History()), before);

  auto unreachable = engine->CallUniversalProviderWithAudio(ctx, "fourth", {}, "", "anthropic", "");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(TurnJson(engine->History()), before);
}

TEST(RazoraEngineTest, TransportFailuresAndCancellationRollBack) {
  {
    Providers providers(GeminiText("unused"));
    ASSERT_TRUE(providers.ok());
    RazoraEngineOptions options = providers.Options();
    options.endpoints.gemini_base_url = ClosedURL();
    auto engine = NewRazoraEngine(std::move(options));
    auto answer =
        engine->CallUniversalProviderWithAudio(Context::Background(), "hi", {}, "", "", "");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("HTTP request failed: "))
        << answer.error().message();
    EXPECT_TRUE(engine->History().empty());
  }

  // The page goes away while Gemini is still thinking.
  FakeResponse stalled = GeminiText("too late");
  stalled.stall = true;
  Providers providers(stalled);
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  const Context ctx = Context::WithCancel(Context::Background());
  std::thread page([&] {
    WaitForRequests(*providers.gemini, 1);
    ctx.Cancel();
  });
  auto answer = engine->CallUniversalProviderWithAudio(ctx, "hi", {}, "", "", "");
  page.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "HTTP request failed: context canceled");
  EXPECT_TRUE(answer.error().Is(ErrorKind::kCanceled));
  EXPECT_TRUE(engine->History().empty());
}

TEST(RazoraEngineTest, OverlappingTurnsRunOneAfterTheOther) {
  FakeResponse held = GeminiText("answer");
  held.stall = true;
  Providers providers(held);
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();

  Result<std::string> first = Error("not run");
  Result<std::string> second = Error("not run");
  std::thread a([&] {
    first = engine->CallUniversalProviderWithAudio(Context::Background(), "first", {}, "", "", "");
  });
  WaitForRequests(*providers.gemini, 1);
  std::thread b([&] {
    second =
        engine->CallUniversalProviderWithAudio(Context::Background(), "second", {}, "", "", "");
  });
  // Give the second turn every chance to overtake; it must not send while
  // the first is unanswered.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(providers.gemini->requests().size(), 1u);
  providers.gemini->Release();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();

  const std::vector<FakeRequest> requests = providers.gemini->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Body(requests[1])["contents"],
            Ordered::parse(R"([{"role":"user","parts":[{"text":"first"}]},
                               {"role":"model","parts":[{"text":"answer"}]},
                               {"role":"user","parts":[{"text":"second"}]}])"));
  EXPECT_EQ(engine->History().size(), 4u);
}

TEST(RazoraEngineTest, QueuedTurnGivesUpWhenItsPageGoes) {
  FakeResponse held = GeminiText("answer");
  held.stall = true;
  Providers providers(held);
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();

  Result<std::string> first = Error("not run");
  std::thread a([&] {
    first = engine->CallUniversalProviderWithAudio(Context::Background(), "first", {}, "", "", "");
  });
  WaitForRequests(*providers.gemini, 1);
  const Context gone = Context::WithCancel(Context::Background());
  gone.Cancel();
  auto queued = engine->CallUniversalProviderWithAudio(gone, "second", {}, "", "", "");
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().Is(ErrorKind::kCanceled));
  providers.gemini->Release();
  a.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(providers.gemini->requests().size(), 1u);
  EXPECT_EQ(engine->History().size(), 2u);
}

}  // namespace
}  // namespace corvane::agent
