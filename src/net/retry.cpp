#include "net/retry.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "core/log.h"
#include "net/http_date.h"

namespace corvane::net {
namespace {

constexpr std::chrono::milliseconds kSleepSlice{50};

std::string Seconds(std::chrono::milliseconds delay) {
  return std::to_string((delay.count() + 999) / 1000) + " s";
}

}  // namespace

Status SleepFor(const Context& ctx, std::chrono::milliseconds delay) {
  const auto until = Context::Clock::now() + delay;
  for (;;) {
    if (auto err = ctx.Err()) return *err;
    const auto now = Context::Clock::now();
    if (now >= until) return OkStatus();
    std::this_thread::sleep_for(std::min<Context::Clock::duration>(kSleepSlice, until - now));
  }
}

bool IsRetryableStatus(long status) { return status == 429 || (status >= 500 && status <= 599); }

std::optional<std::chrono::milliseconds> RetryAfterDelay(const std::string& value,
                                                         const Time& now) {
  if (value.empty()) return std::nullopt;
  long long seconds = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, seconds);
  if (ec == std::errc() && ptr == end) {
    if (seconds < 0) return std::nullopt;
    // Far beyond any wait we accept; clamped so the arithmetic cannot overflow.
    return std::chrono::milliseconds(std::min<long long>(seconds, 1LL << 30) * 1000);
  }
  auto date = ParseHTTPDate(value);
  if (!date) return std::nullopt;
  const long long ms = (date->UnixNanos() - now.UnixNanos()) / 1000000;
  return std::chrono::milliseconds(std::max<long long>(ms, 0));
}

Result<Response> DoWithRetry(const Client& client, const Context& ctx, const Request& request,
                             const RetryPolicy& policy) {
  const Sleeper sleep = policy.sleep ? policy.sleep : Sleeper(&SleepFor);
  std::chrono::milliseconds backoff = policy.first_delay;
  // The client's time-out bounds the whole turn, not each attempt: retries
  // must not make a 90-second call last three times as long.
  const std::chrono::milliseconds turn_limit = client.options().timeout;
  const Context::Clock::time_point turn_deadline = Context::Clock::now() + turn_limit;
  Context attempt_ctx = ctx;
  // Once part of an answer went to the sink, the request is never sent
  // again: the taker would get the start of the answer twice.
  bool streamed = false;
  Request watched;
  if (request.body_sink) {
    watched = request;
    watched.body_sink = [&streamed, &sink = request.body_sink](std::string_view bytes) {
      streamed = true;
      return sink(bytes);
    };
  }
  const Request& sent = request.body_sink ? watched : request;
  for (int attempt = 1;; ++attempt) {
    Result<Response> reply = client.Do(attempt_ctx, sent);
    const bool retryable = !streamed && (reply ? IsRetryableStatus(reply->status)
                                               : reply.error().Is(ErrorKind::kNoAnswer));
    if (!retryable || attempt >= policy.max_attempts) return reply;

    std::chrono::milliseconds delay = backoff;
    if (reply) {
      if (auto asked = RetryAfterDelay(reply->Header("Retry-After"), NowOr(policy.now))) {
        delay = *asked;
      }
    }
    if (delay > policy.max_delay) return reply;
    if (auto deadline = ctx.deadline(); deadline && Context::Clock::now() + delay >= *deadline) {
      return reply;  // no time left for another attempt
    }
    if (turn_limit > std::chrono::milliseconds::zero()) {
      if (Context::Clock::now() + delay >= turn_deadline) return reply;
      attempt_ctx = Context::WithDeadline(ctx, turn_deadline);
    }
    LogLine("[" + (policy.service.empty() ? std::string("HTTP") : policy.service) +
            "]: " + (reply ? "HTTP " + std::to_string(reply->status) : std::string("no answer")) +
            ", attempt " + std::to_string(attempt) + " of " + std::to_string(policy.max_attempts) +
            "; retrying in " + Seconds(delay));
    if (Status slept = sleep(ctx, delay); !slept) return slept.error();
    backoff *= 2;
  }
}

}  // namespace corvane::net
