#ifndef CORVANE_NET_RETRY_H_
#define CORVANE_NET_RETRY_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "net/client.h"
#include "net/request.h"
#include "net/response.h"

namespace corvane::net {

// Waits `delay` unless ctx ends first; returns ctx's error then.
using Sleeper = std::function<Status(const Context& ctx, std::chrono::milliseconds delay)>;

// The real sleeper: waits in short slices so a cancelled context stops the
// wait at once.
Status SleepFor(const Context& ctx, std::chrono::milliseconds delay);

struct RetryPolicy {
  int max_attempts = 3;  // in all, the first one included
  // The wait after the first failure when the service names none; doubled
  // after each further one.
  std::chrono::milliseconds first_delay{1000};
  // A service that asks for a longer wait than this is not waited for: its
  // answer goes back to the caller at once.
  std::chrono::milliseconds max_delay{std::chrono::seconds(30)};
  Sleeper sleep;  // empty: SleepFor
  NowFn now;      // for Retry-After dates; empty: the system clock
  // Names the service in the log line of each retry, e.g. "OpenAI".
  std::string service;
};

// Whether an answer with this status is worth asking again: rate limited
// (429) or a server-side failure (5xx, Anthropic's 529 included).
bool IsRetryableStatus(long status);

// The wait a Retry-After value asks for: whole seconds or an HTTP date
// (relative to now, zero when past); none when absent or unreadable.
std::optional<std::chrono::milliseconds> RetryAfterDelay(const std::string& value, const Time& now);

// Sends the request with client, and again (up to policy.max_attempts in all)
// after a retryable status or a connection that failed before any byte of an
// answer. The wait honours Retry-After, else backs off exponentially. It
// never sleeps past ctx's deadline nor past the client's time-out counted
// from the first attempt (which then bounds all of them), and stops at once
// when ctx is cancelled. Nothing is sent again once any byte of an answer
// went to the request's body sink.
// Returns the last answer (possibly still a 429 or 5xx) or the last error.
Result<Response> DoWithRetry(const Client& client, const Context& ctx, const Request& request,
                             const RetryPolicy& policy = {});

}  // namespace corvane::net

#endif  // CORVANE_NET_RETRY_H_
