#ifndef CORVANE_TESTS_FAKES_SELF_SIGNED_CERT_H_
#define CORVANE_TESTS_FAKES_SELF_SIGNED_CERT_H_

#include <string>

#include "core/result.h"

namespace corvane::fakes {

struct TlsFiles {
  std::string cert_file;  // PEM certificate; also the file a client trusts
  std::string key_file;   // PEM private key, mode 0600
};

// Writes a fresh self-signed certificate for 127.0.0.1 and localhost
// (subjectAltName IP:127.0.0.1, DNS:localhost), valid for a week, and its
// key as <dir>/<name>.crt and <dir>/<name>.key.
Result<TlsFiles> WriteSelfSignedCert(const std::string& dir, const std::string& name = "server");

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_SELF_SIGNED_CERT_H_
