#include "support/resident_memory.h"

#include <fstream>
#include <string>

namespace corvane::bench {
namespace {

int64_t StatusField(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

int64_t ResidentKiB() { return StatusField("VmRSS"); }

int64_t PeakResidentKiB() { return StatusField("VmHWM"); }

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace corvane::bench
