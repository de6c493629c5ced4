#ifndef CORVANE_REMOTE_TOKEN_SOURCE_H_
#define CORVANE_REMOTE_TOKEN_SOURCE_H_

#include <memory>
#include <string>

#include "core/context.h"
#include "core/result.h"

namespace corvane::remote {

// Where the consultation credential comes from. Token is asked before each
// consultation, so a source may renew its credential between calls. Safe for
// concurrent use. Neither the credential nor anything derived from it ever
// appears in an error text.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<std::string> Token(const Context& ctx) = 0;
};

// The file, under the LocalState folder, that may hold the credential.
inline constexpr char kServiceTokenFile[] = "service-token";
// The environment variable that overrides the file.
inline constexpr char kServiceTokenEnv[] = "CORVANE_SERVICE_TOKEN";

// The credential source for start-up:
//  - CORVANE_SERVICE_TOKEN, read now, once (blank counts as unset);
//  - else <localStateDir>/service-token, re-read on every Token call so a
//    renewed credential is picked up; it must stay a regular file that only
//    its owner can access (no group or other permission bits).
// Returns nullptr when there is no credential: no variable, no file, or a
// blank file; start-up then configures no consultation client. Returns an
// error, worth one warning line, when the file exists but cannot be used,
// e.g. "service credential LocalState/service-token must be readable by its
// owner only".
Result<std::shared_ptr<TokenSource>> LoadTokenSource(const std::string& local_state_dir);

}  // namespace corvane::remote

#endif  // CORVANE_REMOTE_TOKEN_SOURCE_H_
