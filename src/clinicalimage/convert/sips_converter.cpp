#include "clinicalimage/convert/sips_converter.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/file.h"
#include "core/path.h"
#include "core/strings.h"
#include "platform/command_output.h"
#include "platform/look_path.h"

namespace corvane::clinicalimage::convert {

using platform::CommandOutput;
using platform::LookPath;
using platform::ProcessSearchPath;
using platform::RunCombinedOutput;

namespace {

// A photo converts in seconds; a tool that hangs must not hold the inbox
// pass (and with it the process's exit) for ever.
constexpr auto kSIPSTimeLimit = std::chrono::seconds(60);

// Runs the tool (blank meaning "sips" on the search path) with args.
CommandOutput RunSIPS(const Context& ctx, const std::string& executable,
                      const std::vector<std::string>& args) {
  Result<std::string> program =
      LookPath(executable.empty() ? "sips" : executable, ProcessSearchPath());
  if (!program) return {program.error(), ""};
  return RunCombinedOutput(ctx, *program, args, kSIPSTimeLimit);
}

Error Failure(const std::string& context, const CommandOutput& run) {
  return Error(context + ": " + run.status.error().message() + ": " + TrimSpace(run.output),
               run.status.error().kind());
}

// Reserves a fresh name in the temporary folder: the file is created, so the
// name is ours, then removed, so that the tool can write it.
Result<std::string> ReserveOutputName() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string name = path::Join(
      {tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", "corvane-derivative-XXXXXX.jpg"});
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return PathError("create", name, errno);
  ::close(fd);
  ::unlink(name.c_str());
  return name;
}

// Removes the reserved name when the conversion ends, whatever the outcome.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { ::unlink(path_.c_str()); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

}  // namespace

Result<JPEGConversion> SIPSJPEGConverter::ConvertToJPEG(const Context& ctx,
                                                        const std::string& source_path) const {
  const std::string executable = TrimSpace(executable_);
  const std::string version = TrimSpace(version_);
  if (version.empty()) return Error("sips version must be recorded explicitly");

  Result<std::string> output_path = ReserveOutputName();
  if (!output_path) return output_path.error();
  RemoveOnExit cleanup(*output_path);

  CommandOutput run =
      RunSIPS(ctx, executable, {"-s", "format", "jpeg", source_path, "--out", *output_path});
  if (!run.status) return Failure("sips JPEG conversion failed", run);

  Result<std::string> data = ReadFile(*output_path);
  if (!data) return data.error();
  return JPEGConversion{std::move(*data), "sips", version, json::Json{{"format", "jpeg"}}};
}

Result<std::string> DetectSIPSVersion(const Context& ctx, const std::string& executable) {
  CommandOutput run = RunSIPS(ctx, TrimSpace(executable), {"--version"});
  if (!run.status) return Failure("read sips version", run);
  std::string version = TrimSpace(run.output);
  if (version.empty()) return Error("sips returned an empty version");
  return version;
}

}  // namespace corvane::clinicalimage::convert
