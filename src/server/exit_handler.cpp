#include <string>
#include <system_error>
#include <thread>

#include "core/json.h"
#include "server/reply.h"
#include "server/server.h"

namespace corvane::server {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// POST /api/exit: answers first, then runs the exit action on a new thread.
// The thread is detached: the action shuts the server down, after which the
// owner waiting on Serve cleans up, so nothing is left to join it. It holds
// its own copy of the action, not a reference to this Server, which may be
// gone by the time the action ends.
HttpResponse Server::handleExit(HttpRequest& req) const {
  HttpResponse res;
  // A form post from a foreign page cannot send this content type without a
  // preflight; the body itself is not read.
  if (!Lower(req.Header("Content-Type")).starts_with("application/json")) {
    WriteHTTPError(res, 415, "JSON is required");
    return res;
  }
  if (!options_.Exit) {
    WriteHTTPError(res, 503, "Exit is unavailable");
    return res;
  }
  WriteJSON(res, json::Json{{"status", "exiting"}});
  res.after_write = [exit = options_.Exit] {
    try {
      std::thread(exit).detach();
    } catch (const std::system_error&) {
      exit();  // no thread to spare: the action is short enough to run here
    }
  };
  return res;
}

}  // namespace corvane::server
