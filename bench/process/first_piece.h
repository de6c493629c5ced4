#ifndef CORVANE_BENCH_PROCESS_FIRST_PIECE_H_
#define CORVANE_BENCH_PROCESS_FIRST_PIECE_H_

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "process/instant_provider.h"

// How soon a streamed answer shows: a chat turn with "stream": true against
// a provider that streams its answer in pieces, timed from the provider's
// first piece leaving to the page's first "delta" event arriving. Both ends
// run in this process, so they share one clock.
namespace corvane::bench {

// The provider's streamed physician answer: two pieces, kStreamPause apart.
inline constexpr std::chrono::milliseconds kStreamPause{300};
std::optional<StreamedReply> StreamedPhysicianAnswer(const std::string& target,
                                                     const std::string& body);

struct FirstPiece {
  std::chrono::nanoseconds after_provider{0};  // first delta - provider's first piece
  std::chrono::nanoseconds after_request{0};   // first delta - request sent
};

// One streamed turn against the binary on port 8083. An error when the turn
// did not end with "done" or its first piece came only after the provider's
// last (the answer was not streamed).
Result<FirstPiece> StreamedTurn(InstantProvider& provider);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_PROCESS_FIRST_PIECE_H_
