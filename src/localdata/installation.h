#ifndef CORVANE_LOCALDATA_INSTALLATION_H_
#define CORVANE_LOCALDATA_INSTALLATION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/time.h"
#include "localdata/layout.h"

namespace corvane::localdata {

inline constexpr int64_t kInstallationSchemaVersion = 1;
inline constexpr const char* kProductID = "com.tallowmere.corvane3";

// The installation marker, LocalState/installation.json: binds a data root
// to this product and to one installation identity, forever.
struct Installation {
  int64_t SchemaVersion = 0;
  std::string ProductID;
  std::string InstallationID;
  Time CreatedAt = Time::Zero();
};

// The marker's exact bytes: the four keys in order, two-blank indent, one
// trailing line feed.
std::string EncodeInstallation(const Installation& installation);

// Reads the marker. Absent file: nullopt, no error.
Result<std::optional<Installation>> ReadInstallation(const std::string& path);

// Writes a fresh marker with exclusive create, flushed before it is trusted.
Result<Installation> CreateInstallation(const Layout& layout, const Time& now);

Status ValidateInstallation(const Installation& installation);

}  // namespace corvane::localdata

#endif  // CORVANE_LOCALDATA_INSTALLATION_H_
