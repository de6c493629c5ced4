#ifndef CORVANE_CORE_SHA256_H_
#define CORVANE_CORE_SHA256_H_

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// Lower-case hex SHA-256 digest of data.
std::string Sha256Hex(std::string_view data);

// Incremental SHA-256 for content read in pieces (large images).
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Update(std::string_view data);
  // The digest of everything added so far; the hash then starts over.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane

#endif  // CORVANE_CORE_SHA256_H_
